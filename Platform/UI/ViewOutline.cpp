// The outline printer: trees, colours and presentations as indented text
// for tests, terminals and people.

#include "UI/Modifiers.h"
#include "UI/View.h"
#include "UI/WidgetKit.h"

#include "Foundation/JsonWriter.h"

#include <set>

namespace platform::ui {

namespace {

// Arguments that carry texts (from the state, or names the platform looks
// up) are quoted; the rest are words of the vocabulary and read better bare.
const std::set<std::string_view> quotedKeys = {
    "text", "systemName", "destination", "title", "systemImage", "path", "name"};

// The key decides whether a string is quoted, so it travels down with the value: under "title" the
// string Hi prints as "Hi" with quotes, under "edges" the string top prints bare.
std::string outlineValue(std::string_view key, const json::value& v)
{
    switch (v.kind()) {
    case json::kind::string:
        if (quotedKeys.count(key))
            return jsonText(v);
        return std::string(v.get_string());
    case json::kind::double_:
        return jsonText(v);
    case json::kind::array: {
        std::string s = "[";
        bool first = true;
        for (const auto& e : v.get_array()) {
            if (!first)
                s += ", ";
            first = false;
            // Elements are printed under the array's own key, so ["top", "leading"] under "edges"
            // gives [top, leading], while an array under a quoted key has its strings quoted one
            // by one.
            s += outlineValue(key, e);
        }
        return s + "]";
    }
    case json::kind::object: {
        const auto& o = v.get_object();
        // A colour is recognised by its "color" member alone. Other objects print as their kind
        // with the remaining members in brackets: {"kind": "rect", "style": "circular"} gives
        // rect(style: circular), and without a kind just (style: circular).
        if (o.contains("color"))
            return outlineColor(v);
        std::string s;
        if (const auto* k = o.if_contains("kind"); k && k->is_string())
            s = std::string(k->get_string());
        s += "(";
        bool first = true;
        for (const auto& [k, e] : o) {
            if (k == "kind")
                continue;
            if (!first)
                s += ", ";
            first = false;
            s += std::string(k) + ": " + outlineValue(k, e);
        }
        return s + ")";
    }
    default:
        return jsonText(v);
    }
}

std::string argsText(const json::object& args)
{
    std::string s;
    bool first = true;
    for (const auto& [k, e] : args) {
        if (!first)
            s += ", ";
        first = false;
        // Text("...") and Image(systemName: "...") read as they are written.
        if (k == "text")
            s += outlineValue(k, e);
        else
            s += std::string(k) + ": " + outlineValue(k, e);
    }
    return s;
}

// A font object with a size is printed by that size alone; otherwise it is the style, then the
// weight if there is one, as in "headline, bold". A missing style shows as "?", so a malformed
// tree still prints.
std::string fontText(const json::value& v)
{
    const auto* font = v.if_object();
    if (!font)
        return outlineValue("", v);
    if (const auto* size = font->if_contains("size"))
        return "system(size: " + outlineValue("", *size) + ")";
    std::string s = outlineValue("", font->contains("style") ? font->at("style") : json::value("?"));
    if (const auto* weight = font->if_contains("weight"))
        s += ", " + outlineValue("", *weight);
    return s;
}

// The table's argument type picks the short form: a shape style {"hierarchical": "secondary"}
// prints as secondary. Shape styles without a level, colours among them, leave the switch and
// print like other values.
std::string argumentText(const ModifierArgument& argument, const json::value& v)
{
    switch (argument.type) {
    case ArgumentType::font:
        return fontText(v);
    case ArgumentType::shapeStyle:
        if (const auto* o = v.if_object())
            if (const auto* level = o->if_contains("hierarchical"))
                return outlineValue("", *level);
        break;
    default:
        break;
    }
    return outlineValue("", v);
}

// ".kind(positional, ..., label: value, ...)": the positional arguments
// first, then the labelled ones, each in the table's order; keys the table
// does not know for the kind come last, labelled by their key.
std::string modifierText(const json::object& m)
{
    const auto* kindValue = m.if_contains("kind");
    std::string s = "." +
        std::string(kindValue && kindValue->is_string() ? std::string_view(kindValue->get_string()) : "?") +
        "(";
    bool first = true;
    // The passes below share this one `first`, so commas come out right whichever of them turns
    // out to be empty.
    auto add = [&](std::string_view label, const std::string& value) {
        if (!first)
            s += ", ";
        first = false;
        if (!label.empty())
            s.append(label).append(": ");
        s += value;
    };
    // Null for a kind the table does not have; the arguments then all go through the last loop,
    // labelled by their keys, and nothing is lost from the outline.
    const ModifierKind* kind = modifierKind(m);
    if (kind) {
        for (bool positional : {true, false})
            for (const auto& argument : kind->arguments)
                if (argument.label.empty() == positional)
                    if (const auto* v = m.if_contains(argument.key))
                        add(argument.label, argumentText(argument, *v));
    }
    for (const auto& [key, v] : m)
        if (key != "kind" && !(kind && kind->argument(key)))
            add(key, outlineValue(key, v));
    return s + ")";
}

} // namespace

// The fallback to outlineValue cannot loop: outlineValue comes back here only for an object that
// has "color", and this branch is taken only when there is none.
std::string outlineColor(const json::value& color)
{
    const auto* o = color.if_object();
    const auto* name = o ? o->if_contains("color") : nullptr;
    if (!name)
        return outlineValue("", color);
    std::string s = name->is_string() ? std::string(name->get_string()) : jsonText(*name);
    if (const auto* opacity = o->if_contains("opacity"))
        s += ".opacity(" + outlineValue("", *opacity) + ")";
    return s;
}

// A node's line stands at `indent`; its modifiers and children both stand two columns further in,
// so at indent 2 they start at column 4, modifiers first and told apart by their leading dot.
// `indent` must not be negative, as the cast would turn it into a huge length.
std::string View::outline(int indent) const
{
    std::string pad(static_cast<std::size_t>(indent), ' ');
    std::string s = pad + kind_;
    if (!args_.empty())
        s += "(" + argsText(args_) + ")";
    s += "\n";
    for (const auto& m : modifiers_)
        s += pad + "  " + modifierText(m) + "\n";
    for (const auto& c : children_)
        s += c.outline(indent + 2);
    return s;
}

std::string ActivityPresentations::outline() const
{
    std::string s = "lockScreen:\n" + lockScreen.outline(2);
    s += "dynamicIsland.expanded:\n";
    for (const auto& region : dynamicIsland.expanded())
        s += region.outline(2);
    s += "dynamicIsland.compactLeading:\n" + dynamicIsland.compactLeading().outline(2);
    s += "dynamicIsland.compactTrailing:\n" + dynamicIsland.compactTrailing().outline(2);
    s += "dynamicIsland.minimal:\n" + dynamicIsland.minimal().outline(2);
    s += "dynamicIsland.widgetURL: " + outlineWidgetURL(dynamicIsland.widgetURLValue()) + "\n";
    const auto& tint = dynamicIsland.keylineTintValue();
    s += "dynamicIsland.keylineTint: " + (tint ? outlineColor(tint->toJson()) : std::string("none")) + "\n";
    return s;
}

// The URL is quoted as a JSON string, which keeps a real URL distinct from the bare word none.
std::string outlineWidgetURL(const std::optional<URL>& url)
{
    return url ? jsonText(json::string(url->absoluteString())) : std::string("none");
}

} // namespace platform::ui
