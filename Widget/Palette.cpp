/*
 * Picks the accent colour by comparing `tint` with five names in turn.
 */
#include "Widget/Palette.h"

using platform::ui::Color;

platform::ui::Color color(const IslandAttributes::ContentState& state)
{
    const auto& tint = state.tint;
    if (tint == "orange")
        return Color::orange();
    if (tint == "green")
        return Color::green();
    if (tint == "purple")
        return Color::purple();
    if (tint == "yellow")
        return Color::yellow();
    if (tint == "gray")
        return Color::gray();
    // "blue" itself ends here too, as does "Orange", whose capital matches no name above.
    return Color::blue();
}
