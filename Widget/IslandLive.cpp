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
    DynamicIsland island(
        {
            DynamicIslandExpandedRegion(Position::leading, IslandMark {s, 22}.body(), 0),
            DynamicIslandExpandedRegion(Position::trailing,
                Text(s.trail)
                    .font(Font::callout().weight(Font::Weight::semibold))
                    .monospacedDigit()
                    .foregroundStyle(color(s)),
                0),
            DynamicIslandExpandedRegion(
                Position::center, Text(s.title).font(Font::headline()).lineLimit(1), 0),
            DynamicIslandExpandedRegion(Position::bottom, IslandBody {s, false}.body(), 0),
        },
        IslandMark {s, 16}.body(), Text(s.trail).monospacedDigit().foregroundStyle(color(s)),
        IslandMark {s, 16}.body());
    return island.widgetURL(s.url ? URL::fromString(*s.url) : std::nullopt).keylineTint(color(s));
}

} // namespace

ActivityConfiguration IslandLive::body() const
{
    return ActivityConfiguration::forType<IslandAttributes>(lockScreen, dynamicIsland);
}
