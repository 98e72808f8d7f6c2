/*
 * Builds the lock-screen and Dynamic Island presentations from the content state; the attributes
 * are not read. The configuration receives the two functions rather than finished views, so one
 * configuration can serve each request with its own context. The lock screen shows the body with
 * its title row, while the expanded island puts mark, title and trail in regions of their own and
 * the untitled body at the bottom.
 */
#include "Widget/IslandLive.h"

#include "Shared/IslandAttributes.h"
#include "Widget/IslandBody.h"
#include "Widget/IslandMark.h"
#include "Widget/Palette.h"

using namespace platform::ui;
using platform::URL;
using Context = ActivityViewContext<IslandAttributes>;
using Position = DynamicIslandExpandedRegionPosition;

namespace {

View lockScreen(const Context& context)
{
    return IslandBody {context.state, true}
        .body()
        .padding(14)
        .activityBackgroundTint(Color::black().opacity(0.85))
        .activitySystemActionForegroundColor(Color::white());
}

DynamicIsland dynamicIsland(const Context& context)
{
    const auto& s = context.state;
    // Digits of equal width keep a changing number from shifting the text.
    auto trailing = Text(s.trail)
                        .font(Font::callout().weight(Font::Weight::semibold))
                        .monospacedDigit()
                        .foregroundStyle(color(s));
    auto center = Text(s.title).font(Font::headline()).lineLimit(1);
    auto expanded = Views(DynamicIslandExpandedRegion(Position::leading, IslandMark {s, 22}.body(), 0),
        DynamicIslandExpandedRegion(Position::trailing, std::move(trailing), 0),
        DynamicIslandExpandedRegion(Position::center, std::move(center), 0),
        DynamicIslandExpandedRegion(Position::bottom, IslandBody {s, false}.body(), 0));
    // The minimal presentation is the same view as the compact leading one:
    // built once.
    auto mark = IslandMark {s, 16}.body();
    // Copied before `mark` is moved into the island.
    auto minimal = mark;
    DynamicIsland island(std::move(expanded), std::move(mark),
        Text(s.trail).monospacedDigit().foregroundStyle(color(s)), std::move(minimal));
    // With no URL, or one that does not parse, the island is given nullopt.
    return std::move(island).widgetURL(s.url ? URL::fromString(*s.url) : std::nullopt).keylineTint(color(s));
}

} // namespace

ActivityConfiguration IslandLive::body() const
{
    return ActivityConfiguration::forType<IslandAttributes>(lockScreen, dynamicIsland);
}
