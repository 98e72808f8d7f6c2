// The JSON form of trees: built as a Boost.JSON value, written straight to
// text, and read back.

#include "UI/View.h"

#include "Foundation/JsonWriter.h"

namespace platform::ui {

// The opacity is written only when one is set, so a plain colour and one with an explicit opacity
// stay distinct after fromJson.
json::value Color::toJson() const
{
    json::object o({{"color", name_}}, treeStorage());
    if (opacity_)
        o["opacity"] = *opacity_;
    return o;
}

// None for anything but an object with a string under "color". The opacity may be absent, but one
// that is present and not a number, null included, fails the whole colour.
std::optional<Color> Color::fromJson(const json::value& v)
{
    const auto* o = v.if_object();
    if (!o)
        return std::nullopt;
    const auto* n = o->if_contains("color");
    if (!n || !n->is_string())
        return std::nullopt;
    Color c(std::string(n->get_string()));
    if (const auto* op = o->if_contains("opacity")) {
        if (!op->is_number())
            return std::nullopt;
        c.opacity_ = op->to_number<double>();
    }
    return c;
}

// Boost.JSON objects keep insertion order, so the order of keys here is their order in the text.
// writeJson emits the same four keys in the same order; change the two together.
json::value View::toJson() const
{
    json::array children;
    for (const auto& c : children_)
        children.push_back(c.toJson());
    json::array modifiers;
    for (const auto& m : modifiers_)
        modifiers.push_back(m);
    return json::object {{"kind", kind_}, {"args", args_}, {"children", std::move(children)},
        {"modifiers", std::move(modifiers)}};
}

// The four members must be present with the right type, even when empty. One child or modifier
// that does not read makes the whole tree none, up through the recursion, so no caller gets a
// partial tree.
std::optional<View> View::fromJson(const json::value& value)
{
    const auto* o = value.if_object();
    if (!o)
        return std::nullopt;
    const auto* kind = o->if_contains("kind");
    const auto* args = o->if_contains("args");
    const auto* children = o->if_contains("children");
    const auto* modifiers = o->if_contains("modifiers");
    if (!kind || !kind->is_string() || !args || !args->is_object() || !children || !children->is_array() ||
        !modifiers || !modifiers->is_array())
        return std::nullopt;
    std::vector<View> nodes;
    for (const auto& c : children->get_array()) {
        auto child = fromJson(c);
        if (!child)
            return std::nullopt;
        nodes.push_back(std::move(*child));
    }
    View v(std::string(kind->get_string()), numbersAsDoubles(*args).get_object(), std::move(nodes));
    for (const auto& m : modifiers->get_array()) {
        const auto* mo = m.if_object();
        if (!mo || !mo->contains("kind") || !mo->at("kind").is_string())
            return std::nullopt;
        v.modifiers_.push_back(numbersAsDoubles(m).get_object());
    }
    return v;
}

// Text such as 12 parses as an integer, which Boost.JSON does not hold equal to the double 12.0.
// Converting integers at every depth gives numbers one kind however they were written; integers
// beyond 2^53 may be rounded.
json::value numbersAsDoubles(const json::value& v)
{
    switch (v.kind()) {
    case json::kind::int64:
    case json::kind::uint64:
        return v.to_number<double>();
    case json::kind::array: {
        json::array out;
        for (const auto& e : v.get_array())
            out.push_back(numbersAsDoubles(e));
        return out;
    }
    case json::kind::object: {
        json::object out;
        for (const auto& [k, e] : v.get_object())
            out[k] = numbersAsDoubles(e);
        return out;
    }
    default:
        return v;
    }
}

void View::writeJson(JsonWriter& out) const
{
    out.beginObject().key("kind").string(kind_).key("args").value(args_).key("children").beginArray();
    for (const auto& c : children_)
        c.writeJson(out);
    out.endArray().key("modifiers").beginArray();
    for (const auto& m : modifiers_)
        out.value(m);
    out.endArray().endObject();
}

} // namespace platform::ui
