/*
 * Builds the parts of a Dynamic Island and carries an activity's presentations to JSON and back.
 * Each expanded region is a view node that holds its position as a word among its arguments; both
 * writers take that word as the region's key under "expanded", and the reader looks the keys up in
 * the same table of names. toJson builds a value while writeJson streams the text, so a member
 * added to one has to be added to the other, in the same place, and to fromJson.
 */
#include "UI/WidgetKit.h"

#include "Foundation/JsonWriter.h"
#include "UI/ViewNames.h"

namespace platform::ui {

using platform::JsonWriter;

namespace {

// None stands both for a missing key and for a tree that does not read. A caller that must tell
// them apart checks for the key first, as fromJson does for the expanded regions.
std::optional<View> treeAt(const json::object& o, std::string_view key)
{
    const auto* v = o.if_contains(key);
    return v ? View::fromJson(*v) : std::nullopt;
}

} // namespace

View DynamicIslandExpandedRegion(DynamicIslandExpandedRegionPosition position, View content, double priority)
{
    return View("DynamicIslandExpandedRegion", {{"position", nameOf(position)}, {"priority", priority}},
        Views(std::move(content)));
}

DynamicIsland::DynamicIsland(
    std::vector<View> expanded, View compactLeading, View compactTrailing, View minimal)
    : expanded_(std::move(expanded))
    , compactLeading_(std::move(compactLeading))
    , compactTrailing_(std::move(compactTrailing))
    , minimal_(std::move(minimal))
{
}

// Changes this object and moves it out, so a chain of calls on a temporary copies no trees. The
// const& overloads copy first and then come here. Passing none clears the URL.
DynamicIsland DynamicIsland::widgetURL(std::optional<URL> url) &&
{
    widgetURL_ = std::move(url);
    return std::move(*this);
}

DynamicIsland DynamicIsland::keylineTint(std::optional<Color> color) &&
{
    keylineTint_ = std::move(color);
    return std::move(*this);
}

json::value ActivityPresentations::toJson() const
{
    json::object expanded;
    for (const auto& region : dynamicIsland.expanded()) {
        const auto* position = region.args().if_contains("position");
        // The key comes from the node's arguments, so a view without a string "position" has no
        // place in the object and is left out.
        if (position && position->is_string())
            expanded[position->get_string()] = region.toJson();
    }
    const auto& url = dynamicIsland.widgetURLValue();
    const auto& tint = dynamicIsland.keylineTintValue();
    return json::object {{"lockScreen", lockScreen.toJson()},
        {"dynamicIsland",
            json::object {{"expanded", std::move(expanded)},
                {"compactLeading", dynamicIsland.compactLeading().toJson()},
                {"compactTrailing", dynamicIsland.compactTrailing().toJson()},
                {"minimal", dynamicIsland.minimal().toJson()},
                {"widgetURL", url ? json::value(url->absoluteString()) : json::value(nullptr)},
                {"keylineTint", tint ? tint->toJson() : json::value(nullptr)}}}};
}

void ActivityPresentations::writeJson(JsonWriter& out) const
{
    out.beginObject().key("lockScreen");
    lockScreen.writeJson(out);
    out.key("dynamicIsland").beginObject().key("expanded").beginObject();
    for (const auto& region : dynamicIsland.expanded()) {
        const auto* position = region.args().if_contains("position");
        if (position && position->is_string()) {
            out.key(position->get_string());
            region.writeJson(out);
        }
    }
    out.endObject().key("compactLeading");
    dynamicIsland.compactLeading().writeJson(out);
    out.key("compactTrailing");
    dynamicIsland.compactTrailing().writeJson(out);
    out.key("minimal");
    dynamicIsland.minimal().writeJson(out);
    out.key("widgetURL");
    if (const auto& url = dynamicIsland.widgetURLValue())
        out.string(url->absoluteString());
    else
        out.null();
    out.key("keylineTint");
    if (const auto& tint = dynamicIsland.keylineTintValue())
        out.value(tint->toJson());
    else
        out.null();
    out.endObject().endObject();
}

std::string ActivityPresentations::jsonText() const
{
    std::string out;
    JsonWriter writer(out);
    writeJson(writer);
    return out;
}

// The lock screen, the "expanded" object and the three compact and minimal trees are required;
// single regions, the URL and the tint are optional. Whatever is present but malformed fails the
// whole read, except a "widgetURL" that is not a string, which counts as none.
std::optional<ActivityPresentations> ActivityPresentations::fromJson(const json::value& value)
{
    const auto* o = value.if_object();
    if (!o)
        return std::nullopt;
    auto lock = treeAt(*o, "lockScreen");
    const auto* di = o->if_contains("dynamicIsland");
    if (!lock || !di || !di->is_object())
        return std::nullopt;
    const auto& d = di->get_object();
    const auto* ex = d.if_contains("expanded");
    if (!ex || !ex->is_object())
        return std::nullopt;
    std::vector<View> expanded;
    // Regions are collected in the table's order, not the JSON's: "bottom" before "leading" in the
    // input still gives leading, then bottom. Keys that are not in the table are ignored.
    for (const auto& position : regionPositionNames) {
        if (!ex->get_object().contains(position.name))
            continue;
        auto region = treeAt(ex->get_object(), position.name);
        if (!region)
            return std::nullopt;
        expanded.push_back(std::move(*region));
    }
    auto leading = treeAt(d, "compactLeading");
    auto trailing = treeAt(d, "compactTrailing");
    auto minimal = treeAt(d, "minimal");
    if (!leading || !trailing || !minimal)
        return std::nullopt;
    DynamicIsland island(std::move(expanded), std::move(*leading), std::move(*trailing), std::move(*minimal));
    if (const auto* url = d.if_contains("widgetURL"); url && url->is_string()) {
        auto parsed = URL::fromString(url->get_string());
        if (!parsed)
            return std::nullopt;
        // The std::move selects the && overload, which returns a new object, so assigning the
        // result back to the moved-from `island` is well defined.
        island = std::move(island).widgetURL(std::move(parsed));
    }
    if (const auto* tint = d.if_contains("keylineTint"); tint && !tint->is_null()) {
        auto color = Color::fromJson(numbersAsDoubles(*tint));
        if (!color)
            return std::nullopt;
        island = std::move(island).keylineTint(std::move(color));
    }
    return ActivityPresentations {std::move(*lock), std::move(island)};
}

} // namespace platform::ui
