#pragma once
// The activity's mark: the icon of the application at `appPath` when the
// state names one, else the system symbol `symbol` in the state's colour.

#include "Shared/IslandAttributes.h"
#include "UI/View.h"

struct IslandMark {
    IslandAttributes::ContentState state;
    // Edge length in points.
    double size;

    platform::ui::View body() const;
};
