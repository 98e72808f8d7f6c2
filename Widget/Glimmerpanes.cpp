/*
 * Wraps IslandLive's configuration in the list that `respond` searches by activity type.
 */
#include "Widget/Glimmerpanes.h"

#include "Widget/IslandLive.h"

platform::ui::WidgetBundleBody Glimmerpanes::body() const
{
    return {IslandLive().body()};
}
