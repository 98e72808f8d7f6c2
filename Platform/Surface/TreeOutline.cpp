#include "Surface/TreeOutline.h"

#include "UI/View.h"

#include <boost/json.hpp>

namespace platform::surface {

namespace json = boost::json;

namespace {

std::string pad(int indent)
{
    return std::string(size_t(indent) * 2, ' ');
}

std::string tree(const json::value& v, int indent)
{
    if (auto view = ui::View::fromJson(v))
        return view->outline(indent * 2);
    return pad(indent) + "(not a view tree) " + json::serialize(v) + "\n";
}

} // namespace

std::string outlinePresentations(const json::value& envelope)
{
    auto* o = envelope.if_object();
    if (!o)
        return "error: the answer is not a JSON object: " + json::serialize(envelope) + "\n";
    if (auto* error = o->if_contains("error"))
        return "error: " + (error->is_string() ? std::string(error->get_string()) : json::serialize(*error)) +
            "\n";
    std::string out;
    if (auto* lock = o->if_contains("lockScreen"))
        out += "lockScreen\n" + tree(*lock, 1);
    auto* island = o->if_contains("dynamicIsland");
    if (!island || !island->is_object())
        return out;
    out += "dynamicIsland\n";
    for (const auto& [key, v] : island->get_object()) {
        if (key == "expanded" && v.is_object()) {
            out += pad(1) + "expanded\n";
            for (const auto& [region, t] : v.get_object())
                out += pad(2) + std::string(region) + "\n" + tree(t, 3);
        } else if (key == "keylineTint" && v.is_object() && v.get_object().contains("color")) {
            // A colour as the trees print one: its name, then any opacity.
            const auto& colour = v.get_object();
            const auto& name = colour.at("color");
            std::string text = name.is_string() ? std::string(name.get_string()) : json::serialize(name);
            if (const auto* opacity = colour.if_contains("opacity"))
                text += ".opacity(" + json::serialize(*opacity) + ")";
            out += pad(1) + std::string(key) + ": " + text + "\n";
        } else if (key == "widgetURL" || key == "keylineTint" || !v.is_object()) {
            std::string text = v.is_null() ? "none" : json::serialize(v);
            out += pad(1) + std::string(key) + ": " + text + "\n";
        } else {
            out += pad(1) + std::string(key) + "\n" + tree(v, 2);
        }
    }
    return out;
}

} // namespace platform::surface
