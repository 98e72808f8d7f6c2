#pragma once
// The island on screen: one window at the top centre that draws the scene
// and takes the user's clicks and keys.
//
// Where it can live:
// - on Wayland, a layer surface (gtk-layer-shell) on the overlay layer,
//   anchored to the top edge (so centred), with no exclusive zone and the
//   keyboard's focus only when the user gives it;
// - on X11, an undecorated window above the others at the top centre of
//   the primary monitor, with no taskbar or pager entry;
// - anywhere else (a Wayland compositor without the layer shell, no display
//   at all) it is not made: `make` says what is missing. An ordinary
//   application window would sit in the middle of the user's work.
//
// The window is as large as the scene's canvas and transparent around the
// island; only the island takes input (and, on an X server without
// compositing, only the island is the window's shape). The window is hidden
// while nothing is listed, not an empty capsule.
//
// Every call is made from GLib's dispatch (GlibAsio::post), as GTK's own
// handlers are.
//
// Input goes through IslandInteraction (the rules of opening and closing);
// the grow and shrink between the forms follows the display's frame clock,
// and jumps when the desktop turns animations off.

#include "Foundation/Result.h"
#include "Island/IslandInteraction.h"
#include "Island/IslandScene.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace platform::island {

// What the window asks of its owner.
struct WindowActions {
    // A link or the widget URL of `activityId` was clicked.
    std::function<void(const std::string& activityId, const std::string& url)> open;
    // The dismiss control of `activityId` was clicked.
    std::function<void(const std::string& activityId)> dismiss;
};

enum class DisplayKind { none, wayland, x11, other };

enum class WindowKind { layerSurface, x11Popup };

// Where the island goes on a display of `kind`, or the one line that says
// why it cannot be shown there.
std::variant<WindowKind, std::string> windowKindFor(DisplayKind kind, bool layerShellSupported);

class IslandWindow {
public:
    // Opens GTK on the display that the environment names and makes the
    // window there (hidden until `update` finds something to show), or says
    // what is missing. `scene` outlives the window.
    static Result<std::unique_ptr<IslandWindow>> make(IslandScene& scene, WindowActions actions);

    ~IslandWindow();
    IslandWindow(const IslandWindow&) = delete;
    IslandWindow& operator=(const IslandWindow&) = delete;

    // The scene's items changed: `appeared` holds the ids shown for the
    // first time (the island opens for a moment for them).
    void update(const std::vector<std::string>& appeared);

    WindowKind kind() const;
    bool shown() const;
    bool expanded() const;

    struct Impl;

private:
    explicit IslandWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::island
