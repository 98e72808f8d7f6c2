#pragma once
// The main content of the activity: an optional title row, a row per detail
// line (a link when its URL parses), and a row of action buttons (an action
// whose URL does not parse is left out).

#include "Shared/IslandAttributes.h"
#include "UI/View.h"

struct IslandBody {
    IslandAttributes::ContentState state;
    bool showsTitle;

    platform::ui::View body() const;
};
