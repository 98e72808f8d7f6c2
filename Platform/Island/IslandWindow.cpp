#include "Island/IslandWindow.h"

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/main.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace platform::island {

namespace {

constexpr std::string_view servesThere = "; activityctl notify shows the activities as notifications there";

// How long the island takes to grow out of the capsule and to shrink back.
constexpr double growSeconds = 0.32;
constexpr double shrinkSeconds = 0.24;

// Fast at first, settling gently: the outline seems to spring out.
double easeOut(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return 1 - std::pow(1 - t, 3);
}

DisplayKind displayKindOf(GdkDisplay* display)
{
    if (!display)
        return DisplayKind::none;
    if (GDK_IS_WAYLAND_DISPLAY(display))
        return DisplayKind::wayland;
    if (GDK_IS_X11_DISPLAY(display))
        return DisplayKind::x11;
    return DisplayKind::other;
}

struct RegionDeleter {
    void operator()(cairo_region_t* r) const { cairo_region_destroy(r); }
};
using Region = std::unique_ptr<cairo_region_t, RegionDeleter>;

Region rectRegion(const Rect& r)
{
    const cairo_rectangle_int_t box {int(std::floor(r.x)), int(std::floor(r.y)),
        int(std::ceil(r.x + r.width) - std::floor(r.x)), int(std::ceil(r.y + r.height) - std::floor(r.y))};
    return Region(cairo_region_create_rectangle(&box));
}

} // namespace

std::variant<WindowKind, std::string> windowKindFor(DisplayKind kind, bool layerShellSupported)
{
    switch (kind) {
    case DisplayKind::wayland:
        if (layerShellSupported)
            return WindowKind::layerSurface;
        return "this Wayland compositor offers no layer shell (zwlr_layer_shell_v1), which the island needs "
               "to stay at the top of the screen" +
            std::string(servesThere);
    case DisplayKind::x11:
        return WindowKind::x11Popup;
    case DisplayKind::none:
        return "no display to show the island on (neither WAYLAND_DISPLAY nor DISPLAY names one that opens)" +
            std::string(servesThere);
    case DisplayKind::other:
        break;
    }
    return "the island runs on Wayland (with the layer shell) or X11, not on this display" +
        std::string(servesThere);
}

struct IslandWindow::Impl {
    using Clock = IslandInteraction::Clock;

    Impl(IslandScene& scene, WindowActions actions, WindowKind kind)
        : scene(scene)
        , actions(std::move(actions))
        , kind(kind)
    {
    }

    ~Impl()
    {
        timeout.disconnect();
        focusCheck.disconnect();
        if (tick)
            area.remove_tick_callback(tick);
        // The screen outlives the window.
        g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(GTK_WIDGET(window.gobj())), this);
    }

    void build()
    {
        window.set_title("Activity island");
        window.set_app_paintable(true);
        GtkWindow* w = window.gobj();
        if (kind == WindowKind::layerSurface) {
            gtk_layer_init_for_window(w);
            gtk_layer_set_namespace(w, "activity-island");
            gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_OVERLAY);
            // Anchored to the top edge alone: the compositor centres it
            // horizontally; the island's own margin is in the canvas.
            gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
            gtk_layer_set_exclusive_zone(w, 0);
            gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
        } else {
            window.set_decorated(false);
            window.set_resizable(false);
            window.set_keep_above(true);
            window.set_skip_taskbar_hint(true);
            window.set_skip_pager_hint(true);
            window.set_type_hint(Gdk::WINDOW_TYPE_HINT_DOCK);
            window.set_focus_on_map(false);
            window.stick();
            // A monitor added, removed or resized: the top centre moved.
            g_signal_connect_swapped(gtk_widget_get_screen(GTK_WIDGET(w)), "monitors-changed",
                G_CALLBACK(+[](Impl* self) { self->place(); }), this);
        }
        // Transparent around the island wherever the screen composites.
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w));
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen)) {
            gtk_widget_set_visual(GTK_WIDGET(w), rgba);
            composited = true;
        }

        area.set_can_focus(true);
        area.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK |
            Gdk::POINTER_MOTION_MASK | Gdk::KEY_PRESS_MASK | Gdk::FOCUS_CHANGE_MASK);
        area.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
            draw(cr->cobj());
            return true;
        });
        area.signal_button_press_event().connect([this](GdkEventButton* e) { return pressed(e); });
        area.signal_key_press_event().connect([this](GdkEventKey* e) { return keyPressed(e); });
        area.signal_enter_notify_event().connect([this](GdkEventCrossing* e) {
            hover(Point {e->x, e->y});
            return false;
        });
        area.signal_motion_notify_event().connect([this](GdkEventMotion* e) {
            hover(Point {e->x, e->y});
            return false;
        });
        area.signal_leave_notify_event().connect([this](GdkEventCrossing* e) {
            if (e->detail != GDK_NOTIFY_INFERIOR)
                hover(std::nullopt);
            return false;
        });
        window.signal_focus_out_event().connect([this](GdkEventFocus*) {
            // Looked at once the events that came with it are handled: a
            // focus that the compositor takes and gives straight back (as
            // it may when the seat's keyboards change) is no click elsewhere.
            focusCheck.disconnect();
            focusCheck = Glib::signal_idle().connect([this] {
                if (!window.has_toplevel_focus()) {
                    interaction.focusLost();
                    apply();
                }
                return false;
            });
            return false;
        });
        area.signal_focus_in_event().connect([this](GdkEventFocus*) {
            area.queue_draw();
            return false;
        });
        area.signal_focus_out_event().connect([this](GdkEventFocus*) {
            area.queue_draw();
            return false;
        });
        area.signal_size_allocate().connect([this](Gtk::Allocation&) { shape(); });
        window.add(area);
        area.show();
    }

    SceneView view() const
    {
        SceneView v;
        v.expansion = progress;
        v.scale = area.get_scale_factor();
        v.focused = area.has_focus() && !interaction.focusIndex();
        return v;
    }

    std::vector<HitTarget> targets() const { return scene.hitTargets(view()); }

    void draw(cairo_t* cr)
    {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        if (scene.empty())
            return;
        const SceneView v = view();
        const Point at = origin();
        cairo_translate(cr, at.x, at.y);
        scene.draw(cr, v);
        // The keyboard's focus on one target: a ring around it.
        if (area.has_focus() && interaction.focusIndex()) {
            const auto all = scene.hitTargets(v);
            if (*interaction.focusIndex() < all.size()) {
                const Rect r = all[*interaction.focusIndex()].rect;
                const double radius = std::min(8.0, std::min(r.width, r.height) / 2);
                cairo_new_sub_path(cr);
                cairo_arc(cr, r.x + r.width - radius, r.y + radius, radius, -M_PI / 2, 0);
                cairo_arc(cr, r.x + r.width - radius, r.y + r.height - radius, radius, 0, M_PI / 2);
                cairo_arc(cr, r.x + radius, r.y + r.height - radius, radius, M_PI / 2, M_PI);
                cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
                cairo_close_path(cr);
                cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
                cairo_set_line_width(cr, 2);
                cairo_stroke(cr);
            }
        }
    }

    bool pressed(GdkEventButton* e)
    {
        if (e->type != GDK_BUTTON_PRESS || e->button != 1)
            return false;
        // Outside the window (a grab's report) or beside the canvas: a
        // click outside the island.
        const Point at = origin();
        const auto hit = scene.hitAt(Point {e->x - at.x, e->y - at.y}, view());
        carryOut(interaction.click(hit, Clock::now()));
        if (interaction.expanded())
            area.grab_focus();
        apply();
        return true;
    }

    bool keyPressed(GdkEventKey* e)
    {
        using Key = IslandInteraction::Key;
        std::optional<Key> key;
        switch (e->keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_space:
        case GDK_KEY_KP_Space:
            key = Key::activate;
            break;
        case GDK_KEY_Escape:
            key = Key::escape;
            break;
        case GDK_KEY_Tab:
        case GDK_KEY_Right:
        case GDK_KEY_Down:
            key = (e->state & GDK_SHIFT_MASK) && e->keyval == GDK_KEY_Tab ? Key::previous : Key::next;
            break;
        case GDK_KEY_ISO_Left_Tab:
        case GDK_KEY_Left:
        case GDK_KEY_Up:
            key = Key::previous;
            break;
        default:
            return false;
        }
        carryOut(interaction.key(*key, targets(), Clock::now()));
        apply();
        return true;
    }

    // The pointer over the island itself, not merely over the window (which
    // covers the screen while the island is open): only that keeps it open.
    void hover(std::optional<Point> at)
    {
        bool inside = false;
        if (at) {
            const Point o = origin();
            inside = scene.islandBounds(progress).contains(Point {at->x - o.x, at->y - o.y});
        }
        if (inside == hovering)
            return;
        hovering = inside;
        interaction.pointerInside(inside, Clock::now());
        apply();
    }

    void carryOut(const IslandInteraction::Effect& effect)
    {
        using Kind = IslandInteraction::Effect::Kind;
        switch (effect.kind) {
        case Kind::none:
            break;
        case Kind::open:
            if (actions.open)
                actions.open(effect.activityId, effect.url);
            break;
        case Kind::dismiss:
            if (actions.dismiss)
                actions.dismiss(effect.activityId);
            break;
        case Kind::bringForward:
            scene.bringForward(effect.activityId);
            resize();
            break;
        }
    }

    void update(const std::vector<std::string>& appeared)
    {
        if (scene.empty()) {
            interaction.emptied();
            if (tick) {
                area.remove_tick_callback(tick);
                tick = 0;
            }
            progress = 0;
            cover(false);
            timeout.disconnect();
            window.hide(); // a layer surface goes with it; nothing is left on screen
            return;
        }
        resize();
        if (!appeared.empty())
            interaction.appeared(Clock::now());
        if (!window.get_visible()) {
            window.show();
            place();
        }
        apply();
        area.queue_draw();
    }

    void resize()
    {
        const Size canvas = scene.canvasSize();
        const int width = int(std::ceil(canvas.width)), height = int(std::ceil(canvas.height));
        if (width == size.first && height == size.second)
            return;
        size = {width, height};
        area.set_size_request(width, height);
        window.resize(width, height);
        place();
    }

    // On X11 the window places itself: the top centre of the primary monitor.
    void place()
    {
        if (kind != WindowKind::x11Popup)
            return;
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor)
            return;
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        window.move(geometry.x + (geometry.width - size.first) / 2, geometry.y);
    }

    // Brings what shows in line with the interaction's form: the animation
    // towards it, the timer of its deadline, the input region and the
    // accessible names.
    void apply()
    {
        const double target = interaction.expanded() ? 1.0 : 0.0;
        if (progress != target) {
            if (!animationsEnabled()) {
                progress = target;
            } else if (animationTarget != target || !tick) {
                animationFrom = progress;
                animationTarget = target;
                animationStart.reset();
                if (!tick)
                    tick = area.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
                        return stepAnimation(clock->get_frame_time());
                    });
            }
        }
        cover(interaction.expanded() && !interaction.openedBriefly());
        armDeadline();
        shape();
        describe();
        area.queue_draw();
    }

    // Where the canvas lies in the window: at its top centre (the window is
    // larger than the canvas only while it covers the screen).
    Point origin() const
    {
        const double width = area.get_allocated_width();
        return {std::max(0.0, std::floor((width - size.first) / 2)), 0};
    }

    // While the user has the island open, a click anywhere else closes it.
    // On Wayland the layer surface then covers the whole output, transparent,
    // and takes every click; on X11 the pointer is grabbed, as a popup menu
    // grabs it. An island that opened by itself for a moment takes neither:
    // the user is busy elsewhere.
    void cover(bool open)
    {
        if (open == covering || !window.get_visible())
            return;
        covering = open;
        GtkWindow* w = window.gobj();
        if (kind == WindowKind::layerSurface) {
            for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_BOTTOM})
                gtk_layer_set_anchor(w, edge, open);
            if (!open)
                window.resize(size.first, size.second);
            return;
        }
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(area.gobj()));
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        if (!surface || !seat)
            return;
        if (open) {
            // A grab another program holds is no reason to stay shut: the
            // island still closes on Escape, on the focus leaving and in time.
            gdk_seat_grab(seat, surface, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, nullptr, nullptr, nullptr, nullptr);
        } else {
            gdk_seat_ungrab(seat);
        }
    }

    bool stepAnimation(gint64 frameTime)
    {
        if (!animationStart)
            animationStart = frameTime;
        const double seconds = double(frameTime - *animationStart) / 1e6;
        const double span = animationTarget > animationFrom ? growSeconds : shrinkSeconds;
        const double t = span > 0 ? seconds / span : 1;
        progress = animationFrom + (animationTarget - animationFrom) * easeOut(t);
        const bool done = t >= 1;
        if (done)
            progress = animationTarget;
        shape();
        area.queue_draw();
        if (done) {
            tick = 0;
            cover(interaction.expanded() && !interaction.openedBriefly());
            shape();
            describe();
        }
        return !done;
    }

    bool animationsEnabled() const
    {
        auto settings = Gtk::Settings::get_default();
        return !settings || settings->property_gtk_enable_animations().get_value();
    }

    void armDeadline()
    {
        timeout.disconnect();
        const auto deadline = interaction.deadline();
        if (!deadline)
            return; // compact: no timer at all
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        timeout = Glib::signal_timeout().connect(
            [this] {
                interaction.timePassed(Clock::now());
                apply();
                return false;
            },
            unsigned(std::max<std::int64_t>(0, wait.count())));
    }

    // Only the island takes the pointer (open, the whole window, so that a
    // click beside the island closes it); without compositing, only the
    // island is drawn at all.
    void shape()
    {
        if (!window.get_realized() && !window.get_visible())
            return;
        const SceneView v = view();
        const Point at = origin();
        Rect bounds = scene.islandBounds(v.expansion);
        bounds.x += at.x;
        bounds.y += at.y;
        Region input = covering || v.expansion > 0.5
            ? rectRegion({0, 0, double(std::max(size.first, area.get_allocated_width())),
                  double(std::max(size.second, area.get_allocated_height()))})
            : rectRegion(bounds);
        gtk_widget_input_shape_combine_region(GTK_WIDGET(window.gobj()), input.get());
        if (!composited && kind == WindowKind::x11Popup) {
            cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.first, size.second);
            cairo_t* cr = cairo_create(mask);
            scene.draw(cr, v);
            cairo_destroy(cr);
            Region drawn(gdk_cairo_region_create_from_surface(mask));
            cairo_surface_destroy(mask);
            gtk_widget_shape_combine_region(GTK_WIDGET(window.gobj()), drawn.get());
        }
    }

    // What a screen reader says: the capsule as a button that opens the
    // island, the expanded island as a panel, or the one target that has
    // the keyboard's focus.
    void describe()
    {
        AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(area.gobj()));
        if (!accessible)
            return;
        std::string name;
        AtkRole role = ATK_ROLE_PUSH_BUTTON;
        const auto focus = interaction.focusIndex();
        const auto all = targets();
        if (focus && *focus < all.size()) {
            const HitTarget& t = all[*focus];
            name = t.label;
            role = t.kind == HitKind::link || (t.kind == HitKind::widget && t.url) ? ATK_ROLE_LINK
                                                                                  : ATK_ROLE_PUSH_BUTTON;
        } else if (interaction.expanded()) {
            name = scene.expandedAccessibleName();
            role = ATK_ROLE_PANEL;
        } else {
            name = scene.capsuleAccessibleName();
            if (scene.secondary())
                atk_object_set_description(accessible, scene.minimalAccessibleName().c_str());
        }
        atk_object_set_name(accessible, name.c_str());
        atk_object_set_role(accessible, role);
    }

    IslandScene& scene;
    WindowActions actions;
    WindowKind kind;
    Gtk::Window window;
    Gtk::DrawingArea area;
    IslandInteraction interaction;
    bool composited = false;
    bool covering = false; // open: the window takes every click (cover)
    bool hovering = false; // the pointer is over the island
    std::pair<int, int> size {0, 0};
    double progress = 0; // the expansion drawn now
    double animationFrom = 0;
    double animationTarget = 0;
    std::optional<gint64> animationStart;
    guint tick = 0;
    sigc::connection timeout;
    sigc::connection focusCheck;
};

Result<std::unique_ptr<IslandWindow>> IslandWindow::make(IslandScene& scene, WindowActions actions)
{
    // GTK picks the display from the environment (Wayland first); a display
    // that does not open is as good as none.
    if (!gtk_init_check(nullptr, nullptr)) {
        auto why = windowKindFor(DisplayKind::none, false);
        return Error {std::get<std::string>(why)};
    }
    Gtk::Main::init_gtkmm_internals();
    GdkDisplay* display = gdk_display_get_default();
    const DisplayKind displayKind = displayKindOf(display);
    const bool layerShell = displayKind == DisplayKind::wayland && gtk_layer_is_supported();
    auto chosen = windowKindFor(displayKind, layerShell);
    if (auto* why = std::get_if<std::string>(&chosen))
        return Error {*why};
    auto impl = std::make_unique<Impl>(scene, std::move(actions), std::get<WindowKind>(chosen));
    impl->build();
    return std::unique_ptr<IslandWindow>(new IslandWindow(std::move(impl)));
}

IslandWindow::IslandWindow(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

IslandWindow::~IslandWindow() = default;

void IslandWindow::update(const std::vector<std::string>& appeared)
{
    impl_->update(appeared);
}

WindowKind IslandWindow::kind() const
{
    return impl_->kind;
}

bool IslandWindow::shown() const
{
    return impl_->window.get_visible();
}

bool IslandWindow::expanded() const
{
    return impl_->interaction.expanded();
}

} // namespace platform::island
