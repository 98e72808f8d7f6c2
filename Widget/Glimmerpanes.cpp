#include "Glimmerpanes.h"

#include "IslandLive.h"

platform::ui::WidgetBundleBody Glimmerpanes::body() const
{
    return {IslandLive().body()};
}
