#include "Widget/IslandMark.h"

#include "Widget/Palette.h"
#include "Workspace/Workspace.h"

using namespace platform::ui;

View IslandMark::body() const
{
    if (state.appPath) {
        // The workspace always has an image for a path, the empty one and
        // one naming nothing included, so the path goes to it untouched.
        return Image(platform::Workspace::shared().iconForFile(*state.appPath)).resizable().frame(size, size);
    }
    return Image(SystemName {state.symbol}).font(Font::system(0.8 * size)).foregroundStyle(color(state));
}
