/*
 * Lays out a JSON view tree and paints it with cairo. Reader turns the nodes into View values,
 * folding modifiers into an inherited environment or into wrappers around a view. TreeRenderer
 * then passes size proposals down and sizes back up, and records flat operations, links and text
 * in a LaidOutTree. LaidOutTree::draw replays those operations in order, fetching images from the
 * SceneResources cache at the pixel size needed then. An unbounded proposal asks a view for its
 * ideal size, and the resources must be set before layout because text takes its font family from
 * them.
 */
#include "Island/IslandRenderer.h"

#include "Presentations/ActivityView.h"
#include "Presentations/TreeReader.h"
#include "Surface/Symbols.h"
#include "UI/Modifiers.h"
#include "UI/TextMetrics.h"
#include "UI/ViewNames.h"
#include "Workspace/SymbolIcons.h"
#include "Workspace/Workspace.h"

#include <boost/json.hpp>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_map>

namespace platform::island {

namespace json = boost::json;
using presentations::tree::arrayAt;
using presentations::tree::numberAt;
using presentations::tree::objectAt;
using presentations::tree::stringAt;

// ---- colours and text styles -------------------------------------------------

namespace {

// Channels come in as 0 to 255 and leave as 0 to 1, so 0x9f (159) becomes about 0.62; the opacity
// is in 0 to 1 already.
constexpr Colour rgb(int r, int g, int b, double a = 1)
{
    return {r / 255.0, g / 255.0, b / 255.0, a};
}

// The system colours as they look on dark: the island is black whatever the
// desktop's appearance.
const std::vector<std::pair<std::string_view, Colour>> colourNames {
    {"blue", rgb(0x0a, 0x84, 0xff)},
    {"orange", rgb(0xff, 0x9f, 0x0a)},
    {"green", rgb(0x30, 0xd1, 0x58)},
    {"purple", rgb(0xbf, 0x5a, 0xf2)},
    {"yellow", rgb(0xff, 0xd6, 0x0a)},
    {"gray", rgb(0x8e, 0x8e, 0x93)},
    {"red", rgb(0xff, 0x45, 0x3a)},
    {"pink", rgb(0xff, 0x37, 0x5f)},
    {"teal", rgb(0x40, 0xc8, 0xe0)},
    {"mint", rgb(0x63, 0xe6, 0xe2)},
    {"cyan", rgb(0x64, 0xd2, 0xff)},
    {"indigo", rgb(0x5e, 0x5c, 0xe6)},
    {"brown", rgb(0xac, 0x8e, 0x68)},
    {"white", rgb(0xff, 0xff, 0xff)},
    {"black", rgb(0, 0, 0)},
    {"primary", rgb(0xff, 0xff, 0xff)},
    {"secondary", rgb(0xeb, 0xeb, 0xf5, 0.6)},
    {"clear", rgb(0, 0, 0, 0)},
};

// How strongly each hierarchical level shows the foreground.
double hierarchyFactor(ui::HierarchicalShapeStyle level)
{
    switch (level) {
    case ui::HierarchicalShapeStyle::primary:
        return 1.0;
    case ui::HierarchicalShapeStyle::secondary:
        return 0.6;
    case ui::HierarchicalShapeStyle::tertiary:
        return 0.4;
    case ui::HierarchicalShapeStyle::quaternary:
        return 0.25;
    }
    return 1.0;
}

// The answer points into the table, so the table has to outlive it; null means that the key is not
// there. The search is linear and the first match wins.
template<class T>
const T* lookup(const std::vector<std::pair<std::string_view, T>>& table, std::string_view key)
{
    for (const auto& [name, value] : table)
        if (name == key)
            return &value;
    return nullptr;
}

double finiteOr(std::optional<double> value, double fallback)
{
    return value && std::isfinite(*value) ? *value : fallback;
}

// Lengths from a tree are kept in a sane range, so that a broken tree draws
// badly rather than asking cairo for the impossible.
double length(double value)
{
    // A length of -5 becomes 0 and 20000 becomes 10000. Infinity becomes 0 as well, which is why a
    // frame's infinite bound is recognised before it could come through here.
    return std::isfinite(value) ? std::clamp(value, 0.0, 10000.0) : 0.0;
}

} // namespace

std::optional<Colour> colourOf(const json::value& colour)
{
    auto read = presentations::colourOf(colour);
    if (!read)
        return std::nullopt;
    // A name outside the table gives no colour rather than a default, so that each caller picks
    // its own fallback: a background takes the foreground, and a foreground style is noted and
    // left as it was.
    auto* named = lookup(colourNames, read->name);
    if (!named)
        return std::nullopt;
    Colour c = *named;
    // The opacity multiplies what the named colour has already: secondary, at 0.6, with an opacity
    // of 0.5 ends at 0.3. An opacity that is not finite counts as 1.
    c.a *= std::clamp(std::isfinite(read->opacity) ? read->opacity : 1.0, 0.0, 1.0);
    return c;
}

// ---- resources ---------------------------------------------------------------

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::shared_ptr<cairo_surface_t>;

// Takes over the reference that cairo's create call handed out, without adding one; the last
// SurfacePtr to go gives it back.
SurfacePtr adopt(cairo_surface_t* s)
{
    return SurfacePtr(s, SurfaceDeleter {});
}

// A pixbuf as a cairo image (premultiplied ARGB, native byte order).
SurfacePtr surfaceOf(GdkPixbuf* pixbuf)
{
    int width = gdk_pixbuf_get_width(pixbuf);
    int height = gdk_pixbuf_get_height(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    int sourceStride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
    // The loop below reads three bytes a pixel, and a fourth for alpha, so other layouts are
    // refused before anything is allocated.
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3)
        return nullptr;
    auto surface = adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // Cairo reports a failed creation through a surface in an error state, not through null, so
    // the status is what has to be asked.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    // Writing to the pixels behind cairo's back needs a flush before and a mark_dirty after;
    // without them cairo may work from stale contents.
    cairo_surface_flush(surface.get());
    unsigned char* target = cairo_image_surface_get_data(surface.get());
    int targetStride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y) {
        // Rows are found by their stride, since either side may pad its rows. The multiplication
        // is done in std::size_t so that a large image does not overflow an int.
        const guchar* in = source + std::size_t(y) * sourceStride;
        auto* out = reinterpret_cast<std::uint32_t*>(target + std::size_t(y) * targetStride);
        for (int x = 0; x < width; ++x, in += channels) {
            std::uint32_t a = alpha ? in[3] : 255;
            // Cairo wants each channel multiplied by alpha; adding 127 rounds the division to the
            // nearest. A channel of 255 at alpha 128 gives (32640 + 127) / 255 = 128, and at alpha
            // 255 a channel keeps its value.
            auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            out[x] = (a << 24) | (pre(in[0]) << 16) | (pre(in[1]) << 8) | pre(in[2]);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// An image of `bytes` by its type's loader, made `pixels` square.
SurfacePtr loadBytes(const char* type, std::string_view bytes, int pixels)
{
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
    if (!loader) {
        if (error)
            g_error_free(error);
        return nullptr;
    }
    // The size has to be set before the first write, because the loader settles it while it reads
    // the image's header. For an SVG this makes the drawing itself that large, instead of a small
    // picture stretched.
    gdk_pixbuf_loader_set_size(loader, pixels, pixels);
    bool ok =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    // The loader is closed even when the write failed, as GdkPixbuf requires before the last
    // unref. After a failed write `error` is already filled and must not be filled twice, so the
    // close then gets null. `ok` stands last so that it cannot skip the close.
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    if (error)
        g_error_free(error);
    SurfacePtr surface;
    // The pixbuf belongs to the loader, so its pixels are copied into a surface before the loader
    // is let go.
    if (ok)
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
            surface = surfaceOf(pixbuf);
    g_object_unref(loader);
    return surface;
}

// The workspace hands out PNG, SVG and XPM files, named for their type: the
// loader is chosen by the name, so that nothing depends on the desktop's
// file-type database (which a confined or minimal session may lack).
SurfacePtr loadFile(const std::string& path, int pixels)
{
    // The case of the ending does not matter: "Icon.PNG" is read as a PNG. std::tolower takes an
    // unsigned char's value, since a negative char would be undefined there.
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return char(std::tolower(c)); });
    const char* type = extension == ".svg" ? "svg"
        : extension == ".png"              ? "png"
        : extension == ".xpm"              ? "xpm"
                                           : nullptr;
    if (!type)
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    // An icon is a few kilobytes; anything past a few megabytes is no icon.
    constexpr std::size_t bound = 8 << 20;
    // One byte more than the bound is asked for, which tells a file of exactly 8388608 bytes
    // (accepted) from a longer one (refused) without asking for its size. A file that cannot be
    // opened yields no bytes and is refused by the same test.
    bytes.resize(bound + 1);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(std::size_t(in.gcount()));
    if (bytes.empty() || bytes.size() > bound)
        return nullptr;
    return loadBytes(type, bytes, pixels);
}

SurfacePtr loadSvg(const std::string& svg, int pixels)
{
    return loadBytes("svg", svg, pixels);
}

// A neutral shape that says "an image" and nothing else, for a symbol that
// nobody knows.
constexpr std::string_view genericGlyph =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 20 20' fill='none' stroke='#000' "
    "stroke-width='1.7' stroke-linejoin='round'>"
    "<path d='M6.5 3.5h7a3 3 0 0 1 3 3v7a3 3 0 0 1-3 3h-7a3 3 0 0 1-3-3v-7a3 3 0 0 1 3-3z'/>"
    "<circle cx='10' cy='10' r='1.6' fill='#000'/></svg>";

// Our own glyph of a symbol as a stand-alone SVG document drawn in black
// (only its alpha is used, as a mask).
std::string ownGlyph(std::string_view symbol)
{
    auto glyph = surface::symbolGlyph(symbol);
    if (!glyph)
        return std::string(genericGlyph);
    std::string svg = *glyph;
    // Each pass replaces the 12 characters of the word by a text that does not contain it, so the
    // loop ends.
    for (std::size_t at; (at = svg.find("currentColor")) != std::string::npos;)
        svg.replace(at, 12, "#000");
    // A stand-alone SVG needs its namespace, which markup embedded in a page can do without.
    // Position 4 is just after "<svg", so the glyph has to begin with exactly that.
    if (svg.find("xmlns=") == std::string::npos)
        svg.insert(4, " xmlns='http://www.w3.org/2000/svg'");
    return svg;
}

} // namespace

// Images already loaded, by kind, pixel size and path or name, so one symbol at two scales takes
// two entries. A load that failed is kept as a null surface and is not tried again, and paintImage
// passes over such a surface. Entries stay as long as the cache does, and nothing here locks it.
struct SceneResources::ImageCache {
    std::unordered_map<std::string, SurfacePtr> surfaces;

    SurfacePtr file(const std::string& path, int pixels)
    {
        std::string key = "file:" + std::to_string(pixels) + ":" + path;
        auto found = surfaces.find(key);
        if (found == surfaces.end())
            found = surfaces.emplace(key, loadFile(path, pixels)).first;
        return found->second;
    }

    // An icon the tree names by file and theme name. A drawing (SVG) scales
    // to any size; for a picture of pixels the theme may have one nearer the
    // size wanted (a dense screen wants twice the pixels the extension asked
    // for), so it is asked first.
    SurfacePtr icon(
        const SceneResources& resources, const std::string& path, const std::string& iconName, int pixels)
    {
        // The length is checked first because `size() - 4` would wrap for a shorter path. An empty
        // path is no drawing either, so an icon given by theme name alone still reaches the
        // lookup.
        bool drawing = path.size() >= 4 && std::string_view(path).substr(path.size() - 4) == ".svg";
        // A themed file that is the tree's own is not tried separately, and one that fails to load
        // falls through to the tree's file below.
        if (!drawing && !iconName.empty() && resources.findIcon)
            if (auto themed = resources.findIcon(iconName, pixels); themed && *themed != path)
                if (auto surface = file(*themed, pixels))
                    return surface;
        return file(path, pixels);
    }

    SurfacePtr symbol(const SceneResources& resources, std::string_view name, int pixels)
    {
        std::string key = "symbol:" + std::to_string(pixels) + ":" + std::string(name);
        auto found = surfaces.find(key);
        if (found != surfaces.end())
            return found->second;
        // The theme's icon for the symbol comes first; without a finder, a mapping, a file or a
        // successful load, our own glyph takes its place, and ownGlyph in turn has the generic
        // one. The result is stored under the symbol's name whichever it was, so the theme is
        // asked once for a name and size.
        SurfacePtr surface;
        if (resources.findIcon)
            if (auto entry = symbolIcon(name))
                if (auto path = resources.findIcon(entry->iconName, pixels))
                    surface = loadFile(*path, pixels);
        if (!surface)
            surface = loadSvg(ownGlyph(name), pixels);
        return surfaces.emplace(key, surface).first->second;
    }
};

SceneResources::SceneResources()
    : images(std::make_shared<ImageCache>())
{
}

SceneResources::~SceneResources() = default;

std::shared_ptr<const SceneResources> SceneResources::desktop()
{
    auto resources = std::make_shared<SceneResources>();
    // The finder the other functions here test for before use. No icon is an ordinary answer:
    // symbol then draws our own glyph, and icon the tree's file.
    resources->findIcon = [](std::string_view iconName, int pixels) -> std::optional<std::string> {
        if (auto icon = Workspace::shared().iconNamed(iconName, pixels))
            return icon->path;
        return std::nullopt;
    };
    return resources;
}

// With no finder set, symbols come from our own glyphs and icons from the paths in the tree. Each
// call makes new resources with a cache of their own, so a caller who wants images shared has to
// keep the result.
std::shared_ptr<const SceneResources> SceneResources::ownGlyphs()
{
    return std::make_shared<SceneResources>();
}

// ---- what is drawn -----------------------------------------------------------

namespace {

struct LayoutDeleter {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};

} // namespace

// One thing to paint, placed relative to the tree's origin. The type decides which of the later
// fields mean anything: a text has its finished layout, a symbol or an icon only names that are
// resolved while drawing, because the scale is not known before.
struct LaidOutTree::Operation {
    enum class Type { shape, text, symbol, icon } type;
    Rect rect;
    Colour colour;
    // Views one of the literals in shapeNamed, so it stays valid after the JSON tree has gone.
    std::string_view shape; // Capsule, Circle, Rectangle, RoundedRectangle
    double cornerRadius = 0;
    std::shared_ptr<PangoLayout> layout;
    std::string name; // a symbol's name, an icon's file
    std::string iconName; // an icon's theme name, where the tree gives one

    Operation(Type type, Rect rect, Colour colour)
        : type(type)
        , rect(rect)
        , colour(colour)
    {
    }
};

// These are defined here, and not in the class, because destroying or moving the stored operations
// needs the complete Operation type.
LaidOutTree::LaidOutTree() = default;
LaidOutTree::~LaidOutTree() = default;
LaidOutTree::LaidOutTree(LaidOutTree&&) noexcept = default;
LaidOutTree& LaidOutTree::operator=(LaidOutTree&&) noexcept = default;

namespace {

void setSource(cairo_t* cr, Colour c, double alpha)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
}

// Only lays the path; the caller fills it. A Capsule's radius is half its shorter side (100 by 20
// gives 10), a RoundedRectangle's is held to that half (radius 8 in 40 by 12 gives 6), and a
// Circle is the largest that fits, centred.
void shapePath(cairo_t* cr, Rect r, std::string_view shape, double cornerRadius)
{
    double radius = 0;
    if (shape == "Capsule")
        radius = std::min(r.width, r.height) / 2;
    else if (shape == "Circle") {
        double d = std::min(r.width, r.height);
        cairo_new_sub_path(cr);
        cairo_arc(cr, r.x + r.width / 2, r.y + r.height / 2, d / 2, 0, 2 * M_PI);
        return;
    } else if (shape == "RoundedRectangle")
        radius = std::min({cornerRadius, r.width / 2, r.height / 2});
    // Rectangles, names not handled above and boxes without an area end here as plain rectangles.
    if (radius <= 0) {
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        return;
    }
    // Starting a sub-path keeps cairo from drawing a line from an earlier current point to the
    // first arc. With y growing downwards the arcs run clockwise from the top right corner, and
    // cairo joins each to the one before with a straight edge.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x + r.width - radius, r.y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, r.x + r.width - radius, r.y + r.height - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.x + radius, r.y + r.height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Draws `image` into `r`; as a mask in `colour` when one is given.
void paintImage(cairo_t* cr, const SurfacePtr& image, Rect r, const Colour* colour, double alpha)
{
    // A null image is one that could not be loaded. An empty box would give a scale of zero, which
    // puts the whole cairo context into an error state and would stop later operations from
    // drawing too.
    if (!image || r.width <= 0 || r.height <= 0)
        return;
    int w = cairo_image_surface_get_width(image.get());
    int h = cairo_image_surface_get_height(image.get());
    if (w <= 0 || h <= 0)
        return;
    cairo_save(cr);
    cairo_translate(cr, r.x, r.y);
    // Drawing then happens in the image's own pixels: an image 64 wide going into a box 32 wide is
    // scaled by 0.5. Both axes scale separately, so a box of other proportions stretches the
    // image.
    cairo_scale(cr, r.width / w, r.height / h);
    if (colour) {
        setSource(cr, *colour, alpha);
        // The mask uses the image's alpha alone, which is why glyphs may be drawn in black and
        // still appear in the operation's colour.
        cairo_mask_surface(cr, image.get(), 0, 0);
    } else {
        cairo_set_source_surface(cr, image.get(), 0, 0);
        // The filter belongs to the pattern that the line above made, so it cannot be set earlier.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_restore(cr);
}

} // namespace

void LaidOutTree::draw(cairo_t* cr, Point origin, double alpha, double scale) const
{
    if (alpha <= 0)
        return;
    // Later operations paint over earlier ones; the layout records a background before its content
    // for this reason. `scale` affects only the resolution at which images are fetched, not where
    // or how large anything is drawn.
    for (const auto& op : operations_) {
        Rect r {origin.x + op.rect.x, origin.y + op.rect.y, op.rect.width, op.rect.height};
        switch (op.type) {
        case Operation::Type::shape:
            setSource(cr, op.colour, alpha);
            shapePath(cr, r, op.shape, op.cornerRadius);
            cairo_fill(cr);
            break;
        case Operation::Type::text:
            setSource(cr, op.colour, alpha);
            cairo_move_to(cr, r.x, r.y);
            pango_cairo_show_layout(cr, op.layout.get());
            break;
        case Operation::Type::symbol:
            if (resources_) {
                // A symbol 21.25 points wide at scale 2 needs 42.5 pixels, rounded to 43. At least
                // one pixel is asked for, since a tiny box could round to zero. The longer side
                // decides, as images are loaded square.
                int pixels = std::max(1, int(std::lround(std::max(r.width, r.height) * scale)));
                paintImage(
                    cr, resources_->images->symbol(*resources_, op.name, pixels), r, &op.colour, alpha);
            }
            break;
        case Operation::Type::icon:
            if (resources_) {
                int pixels = std::max(1, int(std::lround(std::max(r.width, r.height) * scale)));
                // No colour is passed, so an icon keeps its own colours where a symbol is tinted.
                paintImage(cr, resources_->images->icon(*resources_, op.name, op.iconName, pixels), r,
                    nullptr, alpha);
            }
            break;
        }
    }
}

// ---- reading trees -----------------------------------------------------------

namespace {

enum class Kind { vstack, hstack, text, symbol, icon, shape, link, unknown };

// Where content sits in a larger box, each axis 0 (start), 0.5 or 1 (end).
struct Alignment {
    double x = 0.5;
    double y = 0.5;
};

Alignment alignmentNamed(std::string_view name)
{
    using A = ui::Alignment;
    // A missing or unknown name counts as the center.
    switch (ui::valueNamed<A>(name).value_or(A::center)) {
    case A::center:
        return {0.5, 0.5};
    case A::leading:
        return {0, 0.5};
    case A::trailing:
        return {1, 0.5};
    case A::top:
        return {0.5, 0};
    case A::bottom:
        return {0.5, 1};
    case A::topLeading:
        return {0, 0};
    case A::topTrailing:
        return {1, 0};
    case A::bottomLeading:
        return {0, 1};
    case A::bottomTrailing:
        return {1, 1};
    }
    return {};
}

// A stack's place across its axis: 0 (start), 0.5 or 1 (end). A VStack's
// word is horizontal and an HStack's vertical; either is taken in either.
double stackAlignment(std::string_view name)
{
    // A word that neither set knows gives the middle. The baselines are not measured: the first
    // counts as the top and the last as the bottom, which Reader lists as unsupported.
    if (auto h = ui::valueNamed<ui::HorizontalAlignment>(name)) {
        switch (*h) {
        case ui::HorizontalAlignment::leading:
            return 0;
        case ui::HorizontalAlignment::center:
            return 0.5;
        case ui::HorizontalAlignment::trailing:
            return 1;
        }
    }
    if (auto v = ui::valueNamed<ui::VerticalAlignment>(name)) {
        switch (*v) {
        case ui::VerticalAlignment::top:
        case ui::VerticalAlignment::firstTextBaseline:
            return 0;
        case ui::VerticalAlignment::center:
            return 0.5;
        case ui::VerticalAlignment::bottom:
        case ui::VerticalAlignment::lastTextBaseline:
            return 1;
        }
    }
    return 0.5;
}

// A region's content across the region: the leading and bottom regions'
// at the start, the trailing one's at the end.
double regionAlignment(std::string_view name)
{
    using P = ui::DynamicIslandExpandedRegionPosition;
    switch (ui::valueNamed<P>(name).value_or(P::center)) {
    case P::leading:
    case P::bottom:
        return 0;
    case P::trailing:
        return 1;
    case P::center:
        return 0.5;
    }
    return 0.5;
}

// One modifier that takes part in layout, as a layer around a view. The type tells which fields
// count, and the alignment serves both kinds of frame.
struct Wrapper {
    enum class Type { padding, fixedFrame, flexibleFrame, background } type;
    double top = 0, leading = 0, bottom = 0, trailing = 0; // padding
    std::optional<double> width, height; // fixed frame
    std::optional<double> minWidth, maxWidth, minHeight, maxHeight; // flexible frame; infinity allowed
    Alignment alignment;
    std::string_view shape; // background
    double cornerRadius = 0;
    std::optional<Colour> fill;
};

// A node of the tree after reading, with its inherited settings already worked out. The layout
// remembers measurements by a View's address, so a tree must be neither changed nor moved once its
// measuring has begun.
struct View {
    Kind kind = Kind::unknown;
    double spacing = 8;
    double alignment = 0.5; // a stack's cross axis
    std::string text; // Text; a symbol's name; an icon's file; a link's destination
    std::string iconName; // an icon's theme name
    std::string_view shape;
    bool resizable = false;
    RenderEnvironment env;
    std::vector<View> children;
    std::vector<Wrapper> wrappers; // innermost first
};

std::string_view shapeNamed(std::string_view kind)
{
    // The literal is returned, not the argument, which views text inside the JSON; the result can
    // thus be kept in an Operation that outlives the tree.
    for (std::string_view known : {"Capsule", "Circle", "Rectangle", "RoundedRectangle"})
        if (kind == known)
            return known;
    return {};
}

std::optional<double> frameBound(const json::object& m, std::string_view key)
{
    auto* v = m.if_contains(key);
    if (!v)
        return std::nullopt;
    // The infinite bound is written as a string, since JSON has no number for it. It is passed on
    // as `unbounded`, past the clamp in length; anything neither this nor a finite number leaves
    // the bound unset.
    if (auto* s = v->if_string(); s && *s == "infinity")
        return unbounded;
    if (auto n = numberAt(m, key); n && std::isfinite(*n))
        return length(*n);
    return std::nullopt;
}

// Turns JSON nodes into Views, appending them to the caller's list. What it cannot draw faithfully
// goes into `unsupported`, once for each wording and in the order first met, and reading goes on.
class Reader {
public:
    std::vector<std::string> unsupported;

    // The views `value` stands for: one, or none for what is not a node, or
    // several for a ForEach, whose elements join the enclosing stack.
    void read(const json::value& value, const RenderEnvironment& outer, std::vector<View>& into,
        const json::array* outerModifiers = nullptr, int depth = 0)
    {
        auto* o = value.if_object();
        // A tree this deep is broken: below it nothing is drawn, rather than
        // overflow the stack.
        if (!o || depth > 64)
            return;
        std::string_view kind = stringAt(*o, "kind");
        const json::object& args = objectAt(*o, "args");

        // A ForEach's modifiers apply to each of its elements.
        json::array modifiers;
        if (auto* own = arrayAt(*o, "modifiers"))
            modifiers = *own;
        // Modifiers are listed from the innermost out, so those of an enclosing ForEach go last.
        // An element's own padding followed by the ForEach's background gives a background around
        // the padded element.
        if (outerModifiers)
            for (const auto& m : *outerModifiers)
                modifiers.push_back(m);
        // No View is made for the ForEach itself, so its elements get the enclosing stack's
        // spacing and alignment. A ForEach within another hands on the merged list.
        if (kind == "ForEach") {
            if (auto* kids = arrayAt(*o, "children"))
                for (const auto& kid : *kids)
                    read(kid, outer, into, &modifiers, depth + 1);
            return;
        }

        View view;
        // The environment has to be complete before the wrappers and the children are read: a
        // background without a usable fill takes the view's foreground, and the children start
        // from this environment.
        view.env = environment(outer, modifiers);
        for (const auto& m : modifiers)
            if (auto* mo = m.if_object())
                wrapper(view, *mo);

        auto readChildren = [&] {
            // Children inherit the settings but not the modifiers, because padding, frames and
            // backgrounds belong to this view's box alone.
            if (auto* kids = arrayAt(*o, "children"))
                for (const auto& kid : *kids)
                    read(kid, view.env, view.children, nullptr, depth + 1);
        };
        if (kind == "VStack" || kind == "HStack") {
            view.kind = kind == "VStack" ? Kind::vstack : Kind::hstack;
            view.spacing = length(finiteOr(numberAt(args, "spacing"), 8));
            std::string_view a = stringAt(args, "alignment");
            view.alignment = stackAlignment(a);
            if (auto v = ui::valueNamed<ui::VerticalAlignment>(a);
                v == ui::VerticalAlignment::firstTextBaseline || v == ui::VerticalAlignment::lastTextBaseline)
                note("stack alignment " + std::string(a) + " (drawn as top or bottom)");
            readChildren();
        } else if (kind == "Text") {
            view.kind = Kind::text;
            view.text = stringAt(args, "text");
        } else if (kind == "Image") {
            // A string under "systemName" makes the image a symbol, tinted and sized by the font;
            // any other image is an icon file with a size of its own.
            if (auto* name = args.if_contains("systemName"); name && name->is_string()) {
                view.kind = Kind::symbol;
                view.text = name->get_string();
            } else {
                view.kind = Kind::icon;
                view.text = stringAt(objectAt(args, "icon"), "path");
                view.iconName = stringAt(objectAt(args, "icon"), "name");
            }
        } else if (kind == "Label") {
            // A label is its symbol and its title side by side, the symbol at
            // the title's size.
            view.kind = Kind::hstack;
            // At a font size of 17 the gap is 5.1. The two parts copy the label's finished
            // environment and get no wrappers, so a padding or background on the label surrounds
            // both together.
            view.spacing = view.env.fontSize * 0.3;
            View symbol;
            symbol.kind = Kind::symbol;
            symbol.text = stringAt(args, "systemImage");
            symbol.env = view.env;
            View title;
            title.kind = Kind::text;
            title.text = stringAt(args, "title");
            title.env = view.env;
            view.children = {std::move(symbol), std::move(title)};
        } else if (auto shape = shapeNamed(kind); !shape.empty()) {
            view.kind = Kind::shape;
            view.shape = shape;
        } else if (kind == "Link") {
            view.kind = Kind::link;
            view.text = stringAt(args, "destination");
            readChildren();
        } else if (kind == "DynamicIslandExpandedRegion") {
            view.kind = Kind::vstack;
            view.spacing = 0;
            view.alignment = regionAlignment(stringAt(args, "position"));
            readChildren();
        } else {
            // Its content is drawn; the kind itself is listed.
            note("kind " + std::string(kind));
            view.kind = Kind::vstack;
            view.spacing = 0;
            readChildren();
        }
        into.push_back(std::move(view));
    }

private:
    std::set<std::string> noted_;

    void note(std::string what)
    {
        // The set takes a copy, so `what` can still be moved into the list afterwards.
        if (noted_.insert(what).second)
            unsupported.push_back(std::move(what));
    }

    // The environment inside a view: the outer one, changed by its
    // environment modifiers from the outermost in, so the innermost wins.
    RenderEnvironment environment(const RenderEnvironment& outer, const json::array& modifiers)
    {
        RenderEnvironment env = outer;
        // Walking backwards lets each later assignment override an outer one: for font sizes
        // listed as 12 then 20, 20 is set first and 12 stands in the end.
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
            auto* m = it->if_object();
            if (!m)
                continue;
            const ui::ModifierKind* kind = ui::modifierKind(*m);
            if (!kind) {
                note("modifier " + std::string(stringAt(*m, "kind")));
                continue;
            }
            // Kinds are told apart by address: modifierKind answers a pointer to one of the
            // objects in ui::modifiers.
            if (kind == &ui::modifiers::font) {
                const json::object& font = objectAt(*m, "font");
                if (auto size = numberAt(font, "size")) {
                    // A font given by size starts again at weight 400, so that the weight of an
                    // outer font does not leak in; a weight named in the same font is applied
                    // further down. Sizes are held to 1 to 500.
                    env.fontSize = std::clamp(finiteOr(size, 17), 1.0, 500.0);
                    env.fontWeight = 400;
                } else {
                    std::string_view style = stringAt(font, "style");
                    if (auto named = ui::valueNamed<ui::Font::TextStyle>(style)) {
                        const ui::TextMetrics found = ui::textMetrics(*named);
                        env.fontSize = found.size;
                        env.fontWeight = found.weight;
                    } else {
                        note("font style " + std::string(style));
                    }
                }
                if (auto weight = ui::valueNamed<ui::Font::Weight>(stringAt(font, "weight")))
                    env.fontWeight = ui::numericWeight(*weight);
            } else if (kind == &ui::modifiers::lineLimit) {
                // Zero means no limit when the text is laid out, and a negative count ends as
                // zero. Without a "lines" number the outer limit stays.
                if (auto lines = numberAt(*m, "lines"))
                    env.lineLimit = int(std::clamp(finiteOr(lines, 0), 0.0, 1000.0));
            } else if (kind == &ui::modifiers::monospacedDigit) {
                env.monospacedDigits = true;
            } else if (kind == &ui::modifiers::foregroundStyle) {
                const json::value* style = m->if_contains("style");
                if (!style)
                    continue;
                if (auto* so = style->if_object(); so && so->contains("hierarchical")) {
                    std::string_view level = stringAt(*so, "hierarchical");
                    auto named = ui::valueNamed<ui::HierarchicalShapeStyle>(level);
                    if (!named)
                        note("hierarchical style " + std::string(level));
                    // A level fades the colour in force instead of replacing it: secondary applied
                    // to a foreground at 0.6 gives 0.36. An unknown level is noted and changes
                    // nothing.
                    env.foreground.a *= named ? hierarchyFactor(*named) : 1.0;
                } else if (auto colour = colourOf(*style)) {
                    env.foreground = *colour;
                } else {
                    note("foreground style " + json::serialize(*style));
                }
            }
        }
        return env;
    }

    void wrapper(View& view, const json::object& m)
    {
        const ui::ModifierKind* kind = ui::modifierKind(m);
        if (!kind)
            return; // noted with the environment
        Wrapper w;
        if (kind == &ui::modifiers::padding) {
            w.type = Wrapper::Type::padding;
            // A missing or non-finite length pads by 16 and a negative one by 0.
            double amount = length(finiteOr(numberAt(m, "length"), 16));
            // Without a list of edges the four sides are padded alike; with one, only the sides it
            // names, so an empty list pads nothing.
            if (auto* edges = arrayAt(m, "edges")) {
                for (const auto& e : *edges)
                    if (auto* s = e.if_string()) {
                        const auto edge = ui::valueNamed<ui::EdgeSet>(*s);
                        if (edge == ui::Edge::top)
                            w.top = amount;
                        else if (edge == ui::Edge::bottom)
                            w.bottom = amount;
                        else if (edge == ui::Edge::leading)
                            w.leading = amount;
                        else if (edge == ui::Edge::trailing)
                            w.trailing = amount;
                    }
            } else {
                w.top = w.leading = w.bottom = w.trailing = amount;
            }
        } else if (kind == &ui::modifiers::fixedFrame) {
            w.type = Wrapper::Type::fixedFrame;
            if (auto n = numberAt(m, "width"); n && std::isfinite(*n))
                w.width = length(*n);
            if (auto n = numberAt(m, "height"); n && std::isfinite(*n))
                w.height = length(*n);
            w.alignment = alignmentNamed(stringAt(m, "alignment"));
        } else if (kind == &ui::modifiers::flexibleFrame) {
            w.type = Wrapper::Type::flexibleFrame;
            w.minWidth = frameBound(m, "minWidth");
            w.maxWidth = frameBound(m, "maxWidth");
            w.minHeight = frameBound(m, "minHeight");
            w.maxHeight = frameBound(m, "maxHeight");
            w.alignment = alignmentNamed(stringAt(m, "alignment"));
        } else if (kind == &ui::modifiers::background) {
            w.type = Wrapper::Type::background;
            const json::object& shape = objectAt(m, "shape");
            // A background whose shape is missing or unknown is still drawn, as a rectangle.
            w.shape = shapeNamed(stringAt(shape, "kind"));
            if (w.shape.empty())
                w.shape = "Rectangle";
            // The radius is looked for among the shape's arguments first, then on the shape
            // itself, and is 8 if neither has a finite number.
            w.cornerRadius = length(finiteOr(numberAt(objectAt(shape, "args"), "cornerRadius"),
                finiteOr(numberAt(shape, "cornerRadius"), 8)));
            if (auto* fill = m.if_contains("fill"))
                w.fill = colourOf(*fill);
            if (!w.fill)
                w.fill = view.env.foreground;
        } else if (kind == &ui::modifiers::resizable) {
            // This changes how the view itself is measured, so it sets a flag and returns without
            // adding a layer.
            view.resizable = true;
            // Images are stretched whole; cap insets and tiling are not drawn.
            const json::object& insets = objectAt(m, "capInsets");
            // JSON numbers arrive as integers or as doubles depending on how they were written, so
            // both are tested against zero.
            bool anyInset = std::any_of(insets.begin(), insets.end(), [](const auto& member) {
                auto* n = member.value().if_double();
                return (n && *n != 0) || (member.value().is_int64() && member.value().get_int64() != 0);
            });
            std::string_view mode = stringAt(m, "resizingMode");
            if (anyInset || (!mode.empty() && mode != "stretch"))
                note("resizable with cap insets or tiling (drawn stretched)");
            return;
        } else {
            return; // environment modifiers, and the presentation's own
        }
        // Modifiers are visited first to last, which leaves the wrappers innermost first, as the
        // layout expects.
        view.wrappers.push_back(w);
    }
};

// ---- layout ------------------------------------------------------------------

PangoContext* measuringContext()
{
    // Layout never depends on the device: no hinting of outlines or metrics,
    // so a tree has the same size at every scale and on every screen.
    static PangoContext* context = [] {
        // Made on first use and kept for the rest of the process, so measurements share one set of
        // font settings. The context copies the options it is given, which is why they can be
        // destroyed right after.
        PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(c, options);
        cairo_font_options_destroy(options);
        return c;
    }();
    return context;
}

// Content larger than its box gets an offset of 0: it stays at the start and runs over the end.
// With 20 to spare and a fraction of 0.5 the offset is 10.
double align(double room, double fraction)
{
    return room > 0 ? room * fraction : 0;
}

bool bounded(double v)
{
    return std::isfinite(v);
}

} // namespace

// Measures and places a tree of Views. place enters at a view's outermost wrapper, layer peels off
// one wrapper at a time down to core, and core's stacks call place again for their children. Only
// a call with `draw` may touch the output, since measuring repeats and is answered from a cache.
class TreeRenderer {
public:
    explicit TreeRenderer(LaidOutTree& out)
        : out_(out)
    {
    }

    // Lays `view` out for `proposal` and, with `draw`, records what to draw
    // at `origin`; answers its size. Without `draw` it only measures.
    Size place(const View& view, Size proposal, Point origin, bool draw)
    {
        return layer(view, view.wrappers.size(), proposal, origin, draw);
    }

private:
    LaidOutTree& out_;

    using Op = LaidOutTree::Operation;

    // Measuring is a plain function of the view and the proposal, and a row
    // asks its children several times: each answer is kept for the tree's
    // layout.
    struct MeasureKey {
        // The origin is left out because a size does not depend on it. The level tells a view's
        // bare content (0) from the same view inside its first, second or later wrapper.
        const View* view;
        std::size_t level;
        double width, height;
        bool operator==(const MeasureKey&) const = default;
    };
    struct MeasureHash {
        std::size_t operator()(const MeasureKey& k) const
        {
            // Width and height are mixed in one after the other, each with the shifted hash so
            // far, so that swapping the two generally gives a different hash.
            std::size_t h = std::hash<const void*> {}(k.view) ^ (k.level * 0x9e3779b97f4a7c15ull);
            h ^= std::hash<double> {}(k.width) + 0x9e3779b9 + (h << 6) + (h >> 2);
            h ^= std::hash<double> {}(k.height) + 0x9e3779b9 + (h << 6) + (h >> 2);
            return h;
        }
    };
    std::unordered_map<MeasureKey, Size, MeasureHash> measured_;

    Size layer(const View& view, std::size_t level, Size proposal, Point origin, bool draw)
    {
        // Only measuring is answered from the cache; a drawing call has to run through, as its
        // purpose is the operations it records.
        if (!draw) {
            MeasureKey key {&view, level, proposal.width, proposal.height};
            if (auto found = measured_.find(key); found != measured_.end())
                return found->second;
            Size s = layerUncached(view, level, proposal, origin, false);
            // The lookup's iterator is not reused here: measuring the inner layers inserts into
            // the same map and may have rehashed it.
            measured_.emplace(key, s);
            return s;
        }
        return layerUncached(view, level, proposal, origin, true);
    }

    Size layerUncached(const View& view, std::size_t level, Size proposal, Point origin, bool draw)
    {
        if (level == 0)
            return core(view, proposal, origin, draw);
        const Wrapper& w = view.wrappers[level - 1];
        switch (w.type) {
        case Wrapper::Type::padding: {
            // With 16 on both sides, a proposal of 100 offers the content 68, and content 50 wide
            // answers 82. An unbounded side stays unbounded, and one smaller than its padding
            // offers 0.
            Size inner {
                shrink(proposal.width, w.leading + w.trailing), shrink(proposal.height, w.top + w.bottom)};
            Size s = layer(view, level - 1, inner, {origin.x + w.leading, origin.y + w.top}, draw);
            return {s.width + w.leading + w.trailing, s.height + w.top + w.bottom};
        }
        case Wrapper::Type::fixedFrame: {
            // A side the frame sets replaces the proposal, and one it leaves open follows the
            // content.
            Size inner {w.width.value_or(proposal.width), w.height.value_or(proposal.height)};
            Size child = layer(view, level - 1, inner, origin, false);
            Size s {w.width.value_or(child.width), w.height.value_or(child.height)};
            // The content is placed with the very proposal it was measured with, since its offset
            // was worked out for that size. In a frame 100 wide, content 60 wide moves 40 for a
            // trailing alignment and 20 for a centred one.
            if (draw)
                layer(view, level - 1, inner,
                    {origin.x + align(s.width - child.width, w.alignment.x),
                        origin.y + align(s.height - child.height, w.alignment.y)},
                    true);
            return s;
        }
        case Wrapper::Type::flexibleFrame: {
            Size inner {clampBound(proposal.width, w.minWidth, w.maxWidth),
                clampBound(proposal.height, w.minHeight, w.maxHeight)};
            Size child = layer(view, level - 1, inner, origin, false);
            // A frame with an infinite maximum, offered 200, becomes 200 wide around content of
            // 50; asked for its ideal size it answers 50, so such a frame claims no space in an
            // unbounded stack.
            Size s {flexible(proposal.width, child.width, w.minWidth, w.maxWidth),
                flexible(proposal.height, child.height, w.minHeight, w.maxHeight)};
            if (draw)
                layer(view, level - 1, inner,
                    {origin.x + align(s.width - child.width, w.alignment.x),
                        origin.y + align(s.height - child.height, w.alignment.y)},
                    true);
            return s;
        }
        case Wrapper::Type::background: {
            // The content is measured first because the shape needs its size, yet the shape is
            // recorded before the content is drawn, so that it lies behind.
            Size s = layer(view, level - 1, proposal, origin, false);
            if (draw) {
                Op op {Op::Type::shape, {origin.x, origin.y, s.width, s.height}, w.fill.value_or(Colour {})};
                op.shape = w.shape;
                op.cornerRadius = w.cornerRadius;
                out_.operations_.push_back(std::move(op));
                layer(view, level - 1, proposal, origin, true);
            }
            return s;
        }
        }
        return {};
    }

    static double shrink(double proposed, double by)
    {
        return bounded(proposed) ? std::max(0.0, proposed - by) : proposed;
    }

    // What a flexible frame proposes to its content.
    static double clampBound(double proposed, std::optional<double> lo, std::optional<double> hi)
    {
        // An ideal size is asked for without regard to the bounds; flexible applies them to the
        // answer.
        if (!bounded(proposed))
            return proposed;
        if (hi)
            proposed = std::min(proposed, *hi);
        // The minimum is applied last, so it wins over a smaller maximum.
        if (lo && bounded(*lo))
            proposed = std::max(proposed, *lo);
        return proposed;
    }

    // A flexible frame's own length on one axis: the proposal (or, for an
    // ideal size, its content's length) held within its bounds, where a bound
    // it does not set is its content's length.
    static double flexible(
        double proposed, double content, std::optional<double> lo, std::optional<double> hi)
    {
        if (!lo && !hi)
            return content;
        // With a minimum of 80 and no maximum, content of 50 offered 200 becomes 80: only a
        // maximum lets a frame grow towards the proposal. With a maximum of 100, the same content
        // offered 20 stays at 50.
        double low = lo && bounded(*lo) ? *lo : content;
        double high = hi ? *hi : std::max(content, low);
        if (!lo)
            low = std::min(low, high);
        // A minimum above the maximum raises the maximum, since std::clamp is undefined when its
        // bounds are crossed.
        high = std::max(high, low);
        double v = bounded(proposed) ? proposed : content;
        return std::clamp(v, low, high);
    }

    Size core(const View& view, Size proposal, Point origin, bool draw)
    {
        switch (view.kind) {
        // A node of unknown kind is laid out as a column, so its children still appear.
        case Kind::vstack:
        case Kind::unknown:
            return column(view, proposal, origin, draw);
        case Kind::hstack:
            return row(view, proposal, origin, draw);
        case Kind::text:
            return text(view, proposal, origin, draw);
        case Kind::symbol: {
            // A symbol is as large as the type it is set in: its glyph fills
            // a square of the font's line.
            double side = view.env.fontSize * 1.25;
            if (draw) {
                Op op {Op::Type::symbol, {origin.x, origin.y, side, side}, view.env.foreground};
                op.name = view.text;
                out_.operations_.push_back(std::move(op));
            }
            return {side, side};
        }
        case Kind::icon: {
            // Icons are drawn at 32 points unless made resizable, then they
            // take what they are given, square where only one side is given.
            double natural = 32;
            Size s {natural, natural};
            if (view.resizable) {
                // Offered 100 by an unbounded height, a resizable icon becomes 100 by 100; with
                // neither side given it keeps 32.
                double w = bounded(proposal.width) ? proposal.width : unbounded;
                double h = bounded(proposal.height) ? proposal.height : unbounded;
                s.width = bounded(w) ? w : bounded(h) ? h : natural;
                s.height = bounded(h) ? h : bounded(w) ? w : natural;
            }
            if (draw) {
                Op op {Op::Type::icon, {origin.x, origin.y, s.width, s.height}, {}};
                op.name = view.text;
                op.iconName = view.iconName;
                out_.operations_.push_back(std::move(op));
            }
            return s;
        }
        case Kind::shape: {
            // A shape fills what it is given; alone in an unbounded stack that
            // is nothing.
            Size s {
                bounded(proposal.width) ? proposal.width : 0, bounded(proposal.height) ? proposal.height : 0};
            if (draw) {
                Op op {Op::Type::shape, {origin.x, origin.y, s.width, s.height}, view.env.foreground};
                op.shape = view.shape;
                out_.operations_.push_back(std::move(op));
            }
            return s;
        }
        case Kind::link: {
            // Marks where the link's own words will begin. If the text so far is "A" and the link
            // draws "Open", the whole becomes "A Open", and what follows the mark is " Open", less
            // its joining space.
            std::size_t textBefore = out_.text_.size();
            Size s = column(view, proposal, origin, draw);
            // A link to nowhere is drawn as its label and opens nothing.
            if (draw && !view.text.empty()) {
                std::string label = out_.text_.substr(textBefore);
                if (!label.empty() && label.front() == ' ')
                    label.erase(0, 1);
                out_.links_.push_back({view.text, label, {origin.x, origin.y, s.width, s.height}});
            }
            return s;
        }
        }
        return {};
    }

    Size column(const View& view, Size proposal, Point origin, bool draw)
    {
        // Children are offered the column's width and an unbounded height: a column does not
        // squeeze them vertically and ignores the height proposed to it.
        Size inner {proposal.width, unbounded};
        std::vector<Size> sizes;
        double width = 0;
        double height = 0;
        for (const auto& child : view.children) {
            Size s = place(child, inner, origin, false);
            sizes.push_back(s);
            width = std::max(width, s.width);
            height += s.height;
        }
        // Spacing goes between children only: heights of 10, 20 and 10 with a spacing of 8 make
        // 56. The test for empty keeps `size() - 1` from wrapping.
        if (!sizes.empty())
            height += view.spacing * double(sizes.size() - 1);
        if (draw) {
            double y = origin.y;
            for (std::size_t i = 0; i < view.children.size(); ++i) {
                // Children line up within the widest of them, not within the proposal: one 40 wide
                // beside one 100 wide is moved 30 when centred.
                place(view.children[i], inner, {origin.x + align(width - sizes[i].width, view.alignment), y},
                    true);
                y += sizes[i].height + view.spacing;
            }
        }
        return {width, height};
    }

    // A row gives each child its ideal width where they all fit; where they
    // do not, the children that can be narrower (texts) give way in
    // proportion to what they can give, and the fixed ones keep theirs. Any
    // room left goes to children that grow to fill (a frame to infinity).
    Size row(const View& view, Size proposal, Point origin, bool draw)
    {
        std::size_t n = view.children.size();
        // Leaving here also keeps `n - 1` below from wrapping.
        if (n == 0)
            return {0, 0};
        double spacing = view.spacing * double(n - 1);
        std::vector<double> widths(n);
        std::vector<double> least(n);
        std::vector<bool> grows(n);
        double ideal = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // An unbounded width asks for the ideal. When the row itself has no bounded width,
            // these ideals stand as they are.
            widths[i] = place(view.children[i], {unbounded, proposal.height}, origin, false).width;
            ideal += widths[i];
        }
        if (bounded(proposal.width)) {
            double room = std::max(0.0, proposal.width - spacing);
            // A hair's excess is rounding, not a row too narrow.
            if (ideal > room + 0.01) {
                double give = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    // A width of 0 draws out the narrowest a child can be. The cap at its ideal
                    // keeps the share it can give from being negative.
                    least[i] = std::min(
                        widths[i], place(view.children[i], {0, proposal.height}, origin, false).width);
                    give += widths[i] - least[i];
                }
                // For ideals of 90, 60 and 30 with a least of 30 each and room for 120, 60 must go
                // and 90 could: the first gives 40, the second 20, and 50, 40 and 30 remain. If
                // the children cannot give enough they stop at their least, and the row runs over.
                double need = std::min(ideal - room, give);
                if (give > 0)
                    for (std::size_t i = 0; i < n; ++i)
                        widths[i] -= need * (widths[i] - least[i]) / give;
            } else {
                std::size_t growing = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    // Growth is found by trial: offered 1000 more than its ideal, a child that
                    // takes more than half a unit of it wants to fill. A text answers its ideal
                    // again and so does not count.
                    grows[i] =
                        place(view.children[i], {widths[i] + 1000, proposal.height}, origin, false).width >
                        widths[i] + 0.5;
                    growing += grows[i];
                }
                // The spare room is split evenly: 200 of room, an ideal of 120 and two growing
                // children give 40 more to each.
                if (growing)
                    for (std::size_t i = 0; i < n; ++i)
                        if (grows[i])
                            widths[i] += (room - ideal) / double(growing);
            }
        }
        std::vector<Size> sizes(n);
        double width = spacing;
        double height = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // A child may answer less than it was offered, as a text does once its lines are
            // broken. The row's width and the steps between children therefore use these sizes,
            // while drawing repeats the offered widths so that the lines break in the same places.
            sizes[i] = place(view.children[i], {widths[i], proposal.height}, origin, false);
            width += sizes[i].width;
            height = std::max(height, sizes[i].height);
        }
        if (draw) {
            double x = origin.x;
            for (std::size_t i = 0; i < n; ++i) {
                place(view.children[i], {widths[i], proposal.height},
                    {x, origin.y + align(height - sizes[i].height, view.alignment)}, true);
                x += sizes[i].width + view.spacing;
            }
        }
        return {width, height};
    }

    Size text(const View& view, Size proposal, Point origin, bool draw)
    {
        // Shared, because a drawn text hands its layout on to the operation, which shows exactly
        // the lines that were measured here.
        std::shared_ptr<PangoLayout> layout(pango_layout_new(measuringContext()), LayoutDeleter {});
        PangoLayout* l = layout.get();
        pango_layout_set_text(l, view.text.data(), int(view.text.size()));
        PangoFontDescription* font = pango_font_description_new();
        pango_font_description_set_family(font, out_.resources_->fontFamily.c_str());
        // An absolute size in Pango's units (1024 to one of ours, so 17 becomes 17408) keeps the
        // screen's resolution out of the result.
        pango_font_description_set_absolute_size(font, view.env.fontSize * PANGO_SCALE);
        pango_font_description_set_weight(font, PangoWeight(view.env.fontWeight));
        pango_layout_set_font_description(l, font);
        pango_font_description_free(font);
        if (view.env.monospacedDigits) {
            PangoAttrList* attributes = pango_attr_list_new();
            // "tnum" asks the font for digits of equal width, so a changing number does not shift
            // its neighbours. The list takes over the attribute, and the layout holds its own
            // reference to the list.
            pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum=1"));
            pango_layout_set_attributes(l, attributes);
            pango_attr_list_unref(attributes);
        }
        if (bounded(proposal.width)) {
            // A text given exactly its own width must not be cut for rounding.
            pango_layout_set_width(l, int(std::ceil((std::max(0.0, proposal.width) + 0.01) * PANGO_SCALE)));
            pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
        }
        if (view.env.lineLimit > 0) {
            // Pango cuts to a number of lines only within a width, and counts
            // them per paragraph: the limit is kept as the height of the
            // first lines instead, so a text with a line break counts both.
            if (!bounded(proposal.width)) {
                // Wide enough that only the text's own line breaks count, and at 102400000 units
                // still within an int.
                pango_layout_set_width(l, 100000 * PANGO_SCALE);
                pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
            }
            if (pango_layout_get_line_count(l) > view.env.lineLimit) {
                // The iterator starts on the first line, so a limit of 2 takes one step. It is
                // freed before the layout is changed, because the changes make Pango build its
                // lines anew.
                PangoLayoutIter* line = pango_layout_get_iter(l);
                for (int i = 1; i < view.env.lineLimit; ++i)
                    pango_layout_iter_next_line(line);
                int top = 0, bottom = 0;
                pango_layout_iter_get_line_yrange(line, &top, &bottom);
                pango_layout_iter_free(line);
                pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
                // The bottom of the last permitted line becomes the height. The quarter unit on
                // top gives that line room for rounding.
                pango_layout_set_height(l, bottom + PANGO_SCALE / 4);
            }
        }
        PangoRectangle logical;
        pango_layout_get_extents(l, nullptr, &logical);
        Size s {double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
        // The small allowance in the layout's width could make the text a hair wider than
        // proposed; the cap keeps a row's sum within its room.
        if (bounded(proposal.width))
            s.width = std::min(s.width, std::max(0.0, proposal.width));
        if (draw) {
            // The text's box need not begin at the layout's left edge: a right-to-left text is set
            // against the far side of the layout's width. Taking off that offset brings the words
            // to the origin.
            Op op {Op::Type::text, {origin.x - double(logical.x) / PANGO_SCALE, origin.y, s.width, s.height},
                view.env.foreground};
            op.layout = std::move(layout);
            out_.operations_.push_back(std::move(op));
            // Words are joined by single spaces in drawing order. The link case in core cuts its
            // label out of this string and relies on that one space.
            if (!view.text.empty())
                out_.text_ += (out_.text_.empty() ? "" : " ") + view.text;
        }
        return s;
    }
};

LaidOutTree layOutTree(const boost::json::value& tree, Size proposal,
    std::shared_ptr<const SceneResources> resources, const RenderEnvironment& environment)
{
    LaidOutTree out;
    // Without resources the tree still draws, with our own glyphs. This has to come before the
    // renderer runs, since text reads the font family through `out`.
    out.resources_ = resources ? std::move(resources) : SceneResources::ownGlyphs();
    Reader reader;
    std::vector<View> views;
    reader.read(tree, environment, views);
    out.unsupported_ = std::move(reader.unsupported);
    // What the reader noted is still handed back, though there is nothing to lay out.
    if (views.empty())
        return out;
    // A ForEach at the top stands for its elements, in a column.
    View top;
    // A single view is used as it is, with no column around it. An extra column would offer an
    // unbounded height, and a shape at the top would then lose the height it was proposed.
    if (views.size() == 1) {
        top = std::move(views.front());
    } else {
        top.kind = Kind::vstack;
        top.children = std::move(views);
    }
    TreeRenderer renderer(out);
    // The first pass only measures and fills the cache from which the second answers its inner
    // measurements. Both get the same proposal and so the same size; `top` stays in place between
    // them because the cache knows views by address.
    out.size_ = renderer.place(top, proposal, {0, 0}, false);
    out.size_ = renderer.place(top, proposal, {0, 0}, true);
    return out;
}

} // namespace platform::island
