#pragma once
// The tint palette: the accent colour a content state names in `tint`.
//
// The colour belongs to the widget alone; the helper compiles the same model
// and has no use for it, so it is a free function here rather than a member
// of the shared record.

#include "Shared/IslandAttributes.h"
#include "UI/View.h"

// Orange, green, purple, yellow or gray when `tint` is exactly that name
// (case and blanks count), blue for anything else.
platform::ui::Color color(const IslandAttributes::ContentState& state);
