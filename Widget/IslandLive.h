#pragma once
// The one widget of the extension: the activity configuration for
// activities of type IslandAttributes, with the lock-screen presentation and
// every Dynamic Island presentation.

#include "UI/WidgetKit.h"

struct IslandLive {
    platform::ui::ActivityConfiguration body() const;
};
