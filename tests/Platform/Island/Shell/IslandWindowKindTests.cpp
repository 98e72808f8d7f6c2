// Where the island can be shown, and the one line that says why not.

#include "Island/IslandWindow.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::island;

TEST(IslandWindowKind, LayerSurfaceOnWaylandPopupOnX11NothingElsewhere)
{
    EXPECT_EQ(std::get<WindowKind>(windowKindFor(DisplayKind::wayland, true)), WindowKind::layerSurface);
    EXPECT_EQ(std::get<WindowKind>(windowKindFor(DisplayKind::x11, false)), WindowKind::x11Popup);
    struct Case {
        DisplayKind display;
        const char* names; // what the line must say is missing
    };
    for (const Case& c : {Case {DisplayKind::wayland, "layer shell"}, Case {DisplayKind::none, "no display"},
             Case {DisplayKind::other, "Wayland"}}) {
        const auto why = windowKindFor(c.display, false);
        ASSERT_TRUE(std::holds_alternative<std::string>(why)) << c.names;
        const std::string& line = std::get<std::string>(why);
        EXPECT_NE(line.find(c.names), std::string::npos) << line;
        EXPECT_NE(line.find("activityctl notify"), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
}

} // namespace
