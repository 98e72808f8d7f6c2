#pragma once
// Draws view trees, in their JSON form, with cairo and pango: the island's
// sibling of the HTML renderer.
//
// A tree is laid out once for a proposed size and becomes a laid-out tree:
// its size, and a list of things to draw (shapes, texts, images) and of link
// regions, each at a position relative to the tree's origin. Layout follows
// the view layer: a stack proposes its width to its children and places them
// with its spacing and alignment; in a row that is too narrow the texts give
// way (cut with an ellipsis at their line limit) and fixed-size views keep
// their size; modifiers apply innermost first, wrappers (padding, frame,
// background) each adding a box around what is there so far, environment
// modifiers (font, foreground style, line limit, monospaced digits) reaching
// everything inside, where an inner setting wins.
//
// System symbols are drawn as a mask in the foreground colour: the user's
// icon theme's symbolic icon where it has one, else our own glyph. Images
// named by a file are drawn as they are (never tinted), scaled to their
// frame. What a tree holds that this renderer cannot draw (an unknown kind,
// an unknown modifier) is drawn as its content alone and listed in
// `unsupported`.

#include "Island/IslandScene.h"

#include <boost/json/value.hpp>

#include <cairo.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::island {

// A colour with its alpha, components 0..1.
struct Colour {
    double r = 1, g = 1, b = 1, a = 1;
    bool operator==(const Colour&) const = default;
};

// A colour of the tree format ({"color": NAME, "opacity": N}) as the island
// draws it (the dark appearance: the island is always black); none for a
// name the format does not know.
std::optional<Colour> colourOf(const boost::json::value& colour);

// What the renderer needs from the desktop: icon files and the font.
struct SceneResources {
    SceneResources();
    ~SceneResources();

    // The file of a themed icon by its freedesktop name for `pixels` pixels,
    // or none. Empty: our own glyphs for every symbol.
    std::function<std::optional<std::string>(std::string_view iconName, int pixels)> findIcon;
    // The family texts are set in.
    std::string fontFamily = "Sans";

    // The user's icon theme through Workspace::shared().
    static std::shared_ptr<const SceneResources> desktop();
    // Our own glyphs only, the same on every desktop.
    static std::shared_ptr<const SceneResources> ownGlyphs();

    // Images loaded so far, by file and pixel size (drawing reads each file
    // once).
    struct ImageCache;
    std::shared_ptr<ImageCache> images;
};

// The environment a tree is drawn in: what the presentation around it sets.
struct RenderEnvironment {
    double fontSize = 17; // the body style
    int fontWeight = 400;
    bool monospacedDigits = false;
    int lineLimit = 0; // 0: none
    Colour foreground {}; // white
};

// One laid-out tree.
class LaidOutTree {
public:
    struct Operation;
    struct Link {
        std::string url;
        std::string label; // the texts inside, for a screen reader
        Rect rect; // relative to the tree's origin
    };

    LaidOutTree();
    ~LaidOutTree();
    LaidOutTree(LaidOutTree&&) noexcept;
    LaidOutTree& operator=(LaidOutTree&&) noexcept;

    Size size() const { return size_; }
    const std::vector<Link>& links() const { return links_; }
    // Kinds and modifiers met that are drawn as their content alone, each
    // once ("kind ZStack", "modifier opacity").
    const std::vector<std::string>& unsupported() const { return unsupported_; }
    // The texts in drawing order, joined by spaces (for accessible names).
    const std::string& text() const { return text_; }

    // Draws the tree with its origin at `origin` (user-space points), every
    // colour multiplied by `alpha`. `scale` picks the pixel size of images.
    void draw(cairo_t* cr, Point origin, double alpha = 1, double scale = 1) const;

    friend class TreeRenderer;
    friend LaidOutTree layOutTree(
        const boost::json::value&, Size, std::shared_ptr<const SceneResources>, const RenderEnvironment&);

private:
    Size size_;
    std::vector<Operation> operations_;
    std::vector<Link> links_;
    std::vector<std::string> unsupported_;
    std::string text_;
    std::shared_ptr<const SceneResources> resources_;
};

inline constexpr double unbounded = std::numeric_limits<double>::infinity();

// Lays `tree` out for `proposal` (either side unbounded: the tree's ideal).
LaidOutTree layOutTree(const boost::json::value& tree, Size proposal,
    std::shared_ptr<const SceneResources> resources, const RenderEnvironment& environment = {});

} // namespace platform::island
