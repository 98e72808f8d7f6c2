#pragma once
// The extension's widget bundle: exactly one widget, IslandLive.

#include "UI/WidgetKit.h"

struct Glimmerpanes {
    platform::ui::WidgetBundleBody body() const;
};
