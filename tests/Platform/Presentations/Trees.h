#pragma once
// Presentation trees in their JSON form, built by hand in the shape the
// widget extension draws them, for the tests of what the surfaces read.

#include <boost/json/value.hpp>

#include <string>

namespace trees {

namespace json = boost::json;

inline json::value node(std::string kind, json::object args, json::array children = {})
{
    return json::object {{"kind", kind}, {"args", std::move(args)}, {"children", std::move(children)},
        {"modifiers", json::array {}}};
}
inline json::value text(std::string t)
{
    return node("Text", {{"text", t}});
}
inline json::value symbol(std::string name)
{
    return node("Image", {{"systemName", name}});
}
inline json::value icon(std::string path, std::string name)
{
    return node("Image", {{"icon", json::object {{"path", path}, {"name", name}}}});
}
inline json::value row(json::array children)
{
    return node("HStack", {{"spacing", 6}}, std::move(children));
}
inline json::value link(std::string url, json::value label)
{
    return node("Link", {{"destination", url}}, {label});
}
inline json::value action(std::string title, std::string url, std::string systemImage = "stop.fill")
{
    return link(url, node("Label", {{"title", title}, {"systemImage", systemImage}}));
}

// An answer: a title row, lines in a ForEach (linked or not, with or
// without a tag), an action row; the compact sides and the widget URL.
inline json::value presentationsTrailing(json::value trailing, json::value widgetURL = "quenlark://open",
    json::value mark = symbol("hammer"), json::array lines = {}, json::array actions = {})
{
    json::value lockScreen = node("VStack", {{"alignment", "leading"}},
        {row({symbol("hammer"), text("Building Quenlark")}), node("ForEach", {{"identity", "value"}}, lines),
            row({node("ForEach", {}, actions)})});
    json::object island {{"expanded", json::object {{"leading", mark}, {"trailing", trailing}}},
        {"compactLeading", mark}, {"compactTrailing", trailing}, {"minimal", mark},
        {"widgetURL", widgetURL}, {"keylineTint", json::object {{"color", "orange"}}}};
    return json::object {{"lockScreen", lockScreen}, {"dynamicIsland", island}};
}
inline json::value presentations(std::string trail, json::value widgetURL = "quenlark://open",
    json::value mark = symbol("hammer"), json::array lines = {}, json::array actions = {})
{
    return presentationsTrailing(text(trail), std::move(widgetURL), std::move(mark), std::move(lines),
        std::move(actions));
}

} // namespace trees
