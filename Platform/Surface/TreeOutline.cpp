/*
 * Prints an envelope of view trees as indented text: an error alone if there is one, else the lock
 * screen followed by the island's entries in their stored order. Values of an unexpected shape are
 * printed as JSON rather than dropped.
 */
#include "Surface/TreeOutline.h"

#include "Foundation/JsonWriter.h"
#include "UI/View.h"

#include <boost/json/value.hpp>

namespace platform::surface {

namespace json = boost::json;
using platform::jsonText;

namespace {

std::string pad(int indent)
{
    return std::string(size_t(indent) * 2, ' ');
}

// Levels are two spaces each, and outline() takes the indent already multiplied. A value that is
// no view still gets a line ending in a newline, so the next entry starts cleanly.
std::string tree(const json::value& v, int indent)
{
    if (auto view = ui::View::fromJson(v))
        return view->outline(indent * 2);
    return pad(indent) + "(not a view tree) " + jsonText(v) + "\n";
}

} // namespace

std::string outlinePresentations(const json::value& envelope)
{
    auto* o = envelope.if_object();
    if (!o)
        return "error: the answer is not a JSON object: " + jsonText(envelope) + "\n";
    // An "error" key wins over any views beside it, even when its value is null.
    if (auto* error = o->if_contains("error"))
        return "error: " + (error->is_string() ? std::string(error->get_string()) : jsonText(*error)) + "\n";
    std::string out;
    if (auto* lock = o->if_contains("lockScreen"))
        out += "lockScreen\n" + tree(*lock, 1);
    auto* island = o->if_contains("dynamicIsland");
    if (!island || !island->is_object())
        return out;
    out += "dynamicIsland\n";
    for (const auto& [key, v] : island->get_object()) {
        // Regions sit one level deeper than other entries: name at level 2, tree at 3. An
        // "expanded" that is not an object falls to the text branch below.
        if (key == "expanded" && v.is_object()) {
            out += pad(1) + "expanded\n";
            for (const auto& [region, t] : v.get_object())
                out += pad(2) + std::string(region) + "\n" + tree(t, 3);
        } else if (key == "keylineTint" && v.is_object() && v.get_object().contains("color")) {
            out += pad(1) + std::string(key) + ": " + ui::outlineColor(v) + "\n";
        } else if (key == "widgetURL" || key == "keylineTint" || !v.is_object()) {
            // Takes a tint without a "color" too; a null value reads "none".
            std::string text = v.is_null() ? "none" : jsonText(v);
            out += pad(1) + std::string(key) + ": " + text + "\n";
        } else {
            out += pad(1) + std::string(key) + "\n" + tree(v, 2);
        }
    }
    return out;
}

} // namespace platform::surface
