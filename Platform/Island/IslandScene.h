#pragma once
// The island's composition: which activities show, and how, laid out in
// points and drawn with cairo and pango. There are no widgets here and no
// display: the live window, the snapshot and the tests draw the same scene.
//
// What shows:
// - the most relevant activity (highest relevance score, then the newest) as
//   the compact presentation: compactLeading and compactTrailing in a black
//   capsule whose thin rim is the keyline tint, texts white, digits
//   monospaced;
// - a second one as its minimal presentation, a small black circle beside
//   the capsule;
// - any further ones only in the capsule's accessible name ("…, 2 more").
// Expanded, the first activity's four regions are laid out as the platform
// lays them out (leading mark and trailing text at the top corners, the
// centre between them, the bottom under all three), with a dismiss control
// at the top right; the minimal circle is not drawn then.
//
// Geometry: everything is in points on a canvas `canvasSize()` wide and
// tall, the island centred horizontally at its top, `topMargin` below the
// top edge. A window as large as the canvas never changes size while the
// island grows and shrinks inside it; `islandBounds` is what is drawn (for an
// input region or a cropped snapshot). The capsule's width grows in whole
// steps, at once, and shrinks only when its content needs two steps less, so
// that a trail whose digits change does not move the rim. The canvas's size
// changes only with what the expanded island holds (a line more or less),
// never with the width of a text.
//
// The grow animation is the caller's: it passes an expansion between 0
// (compact) and 1 (expanded) and eases it as it likes; the scene draws the
// island's outline between the two forms and fades the contents across.

#include <boost/json/object.hpp>

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::island {

struct Point {
    double x = 0;
    double y = 0;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
    bool operator==(const Rect&) const = default;
};

// One activity as the island knows it: what the extension drew, and how a
// screen reader names it. Made by IslandModel.
struct IslandItem {
    std::string activityId;
    // "Quenlark: Building Quenlark, 3/7": the application's name, the title,
    // the trail.
    std::string accessibleName;
    double relevanceScore = 0;
    std::int64_t order = 0; // creation order in the store: larger is newer
    // The extension's "dynamicIsland" object as it answered: {"expanded":
    // {"leading", "trailing", "center", "bottom"}, "compactLeading",
    // "compactTrailing", "minimal", "widgetURL", "keylineTint"}.
    boost::json::object dynamicIsland;

    bool operator==(const IslandItem&) const = default;
};

// How the caller wants the scene drawn now.
struct SceneView {
    double expansion = 0; // 0 compact .. 1 expanded
    double scale = 1; // device pixels per point, so images are picked crisp
    bool focused = false; // keyboard focus: a focus ring around the island
};

// Where a pointer (or a key) can act.
enum class HitKind {
    capsule, // the compact capsule: opens the expanded island
    minimal, // the minimal circle: opens that activity expanded
    link, // a line's or an action's link inside the expanded island: opens `url`
    widget, // the rest of the expanded island: opens `url` when it has one
    dismiss, // the expanded island's dismiss control: dismisses `activityId`
};

struct HitTarget {
    HitKind kind = HitKind::capsule;
    std::string activityId;
    std::optional<std::string> url; // link: always; widget: the widget URL, if any
    std::string label; // for a screen reader: the link's text, "Dismiss", ...
    Rect rect;

    bool operator==(const HitTarget&) const = default;
};

struct SceneResources;

class IslandScene {
public:
    // Points between the canvas's top edge and the island.
    static constexpr double topMargin = 6;

    // Draws marks through the user's icon theme (Workspace::shared()).
    IslandScene();
    // Draws marks with `resources` (tests: a fixed theme, or our own glyphs).
    explicit IslandScene(std::shared_ptr<const SceneResources> resources);
    ~IslandScene();
    IslandScene(IslandScene&&) noexcept;
    IslandScene& operator=(IslandScene&&) noexcept;

    // What is listed now, in any order. Keeps each capsule width it has
    // chosen for an activity still there.
    void setItems(std::vector<IslandItem> items);
    // Makes `activityId` the one shown compact and expanded (a click on the
    // minimal circle) until the items change who is most relevant; false for
    // an id not listed.
    bool bringForward(std::string_view activityId);

    bool empty() const;
    std::size_t count() const;
    const IslandItem* primary() const; // shown compact and expanded
    const IslandItem* secondary() const; // shown as the minimal circle

    // The canvas, large enough for the expanded island of the primary item.
    Size canvasSize() const;
    // What is drawn at `expansion`, in canvas points.
    Rect islandBounds(double expansion) const;

    // Draws onto `cr`, whose user space is canvas points (the caller sets
    // the device scale); draws nothing where the canvas is transparent.
    void draw(cairo_t* cr, const SceneView& view) const;

    // Where a pointer can act, for `view`: the compact form's targets while
    // the expansion is below one half, the expanded form's from there on.
    // More specific targets come first (a link before the widget area).
    std::vector<HitTarget> hitTargets(const SceneView& view) const;
    // The first target at `p`, or none: a click outside the island.
    std::optional<HitTarget> hitAt(Point p, const SceneView& view) const;

    // Accessible names: the capsule's ("Quenlark: Building Quenlark, 3/7",
    // with ", 1 more" and so on for activities beyond the two shown), the
    // minimal circle's, and the expanded island's.
    std::string capsuleAccessibleName() const;
    std::string minimalAccessibleName() const;
    std::string expandedAccessibleName() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace platform::island
