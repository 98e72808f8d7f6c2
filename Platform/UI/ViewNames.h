#pragma once
// The names of the view vocabulary's values in the trees' JSON form, one
// table a type, each in the order the type declares its values (see
// Foundation/Names.h). The factories write a tree's words from here
// (nameOf); renderers read them back from here (valueNamed) and map the
// value to their own drawing with a switch, so that a value added to the
// vocabulary shows up as a switch the compiler says is incomplete.
//
// The edges of a padding are listed in the order a padding writes them.

#include "Foundation/Names.h"
#include "UI/View.h"
#include "UI/WidgetKit.h"

#include <span>

namespace platform::ui {

using platform::Named;
using platform::nameOf;
using platform::valueNamed;

inline constexpr Named<HorizontalAlignment> horizontalAlignmentNames[] = {
    {"leading", HorizontalAlignment::leading},
    {"center", HorizontalAlignment::center},
    {"trailing", HorizontalAlignment::trailing},
};

inline constexpr Named<VerticalAlignment> verticalAlignmentNames[] = {
    {"top", VerticalAlignment::top},
    {"center", VerticalAlignment::center},
    {"bottom", VerticalAlignment::bottom},
    {"firstTextBaseline", VerticalAlignment::firstTextBaseline},
    {"lastTextBaseline", VerticalAlignment::lastTextBaseline},
};

inline constexpr Named<Alignment> alignmentNames[] = {
    {"center", Alignment::center},
    {"leading", Alignment::leading},
    {"trailing", Alignment::trailing},
    {"top", Alignment::top},
    {"bottom", Alignment::bottom},
    {"topLeading", Alignment::topLeading},
    {"topTrailing", Alignment::topTrailing},
    {"bottomLeading", Alignment::bottomLeading},
    {"bottomTrailing", Alignment::bottomTrailing},
};

inline constexpr Named<RoundedCornerStyle> roundedCornerStyleNames[] = {
    {"continuous", RoundedCornerStyle::continuous},
    {"circular", RoundedCornerStyle::circular},
};

inline constexpr Named<HierarchicalShapeStyle> hierarchicalShapeStyleNames[] = {
    {"primary", HierarchicalShapeStyle::primary},
    {"secondary", HierarchicalShapeStyle::secondary},
    {"tertiary", HierarchicalShapeStyle::tertiary},
    {"quaternary", HierarchicalShapeStyle::quaternary},
};

inline constexpr Named<Font::TextStyle> textStyleNames[] = {
    {"largeTitle", Font::TextStyle::largeTitle},
    {"title", Font::TextStyle::title},
    {"title2", Font::TextStyle::title2},
    {"title3", Font::TextStyle::title3},
    {"headline", Font::TextStyle::headline},
    {"subheadline", Font::TextStyle::subheadline},
    {"body", Font::TextStyle::body},
    {"callout", Font::TextStyle::callout},
    {"footnote", Font::TextStyle::footnote},
    {"caption", Font::TextStyle::caption},
    {"caption2", Font::TextStyle::caption2},
};

inline constexpr Named<Font::Weight> fontWeightNames[] = {
    {"ultraLight", Font::Weight::ultraLight},
    {"thin", Font::Weight::thin},
    {"light", Font::Weight::light},
    {"regular", Font::Weight::regular},
    {"medium", Font::Weight::medium},
    {"semibold", Font::Weight::semibold},
    {"bold", Font::Weight::bold},
    {"heavy", Font::Weight::heavy},
    {"black", Font::Weight::black},
};

inline constexpr Named<DynamicIslandExpandedRegionPosition> regionPositionNames[] = {
    {"leading", DynamicIslandExpandedRegionPosition::leading},
    {"trailing", DynamicIslandExpandedRegionPosition::trailing},
    {"center", DynamicIslandExpandedRegionPosition::center},
    {"bottom", DynamicIslandExpandedRegionPosition::bottom},
};

// One edge each; a padding's "edges" lists the edges it has, in this order.
inline constexpr Named<EdgeSet> edgeNames[] = {
    {"top", Edge::top},
    {"leading", Edge::leading},
    {"bottom", Edge::bottom},
    {"trailing", Edge::trailing},
};

constexpr std::span<const Named<HorizontalAlignment>> nameTable(HorizontalAlignment)
{
    return horizontalAlignmentNames;
}
constexpr std::span<const Named<VerticalAlignment>> nameTable(VerticalAlignment)
{
    return verticalAlignmentNames;
}
constexpr std::span<const Named<Alignment>> nameTable(Alignment)
{
    return alignmentNames;
}
constexpr std::span<const Named<RoundedCornerStyle>> nameTable(RoundedCornerStyle)
{
    return roundedCornerStyleNames;
}
constexpr std::span<const Named<HierarchicalShapeStyle>> nameTable(HierarchicalShapeStyle)
{
    return hierarchicalShapeStyleNames;
}
constexpr std::span<const Named<Font::TextStyle>> nameTable(Font::TextStyle)
{
    return textStyleNames;
}
constexpr std::span<const Named<Font::Weight>> nameTable(Font::Weight)
{
    return fontWeightNames;
}
constexpr std::span<const Named<DynamicIslandExpandedRegionPosition>> nameTable(
    DynamicIslandExpandedRegionPosition)
{
    return regionPositionNames;
}
constexpr std::span<const Named<EdgeSet>> nameTable(EdgeSet)
{
    return edgeNames;
}

} // namespace platform::ui
