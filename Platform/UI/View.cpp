/*
 * Builds view trees as values whose arguments and modifiers are JSON objects. Factories create a
 * node, and each modifier method moves the node through withModifier, which appends one object
 * whose keys come from the table in UI/Modifiers.h. The JSON parts are allocated from
 * treeStorage(), which follows a per-thread pointer that TreeArena sets and restores, so a tree
 * built inside an arena's scope must not outlive it.
 */
#include "UI/View.h"

#include "UI/Modifiers.h"
#include "UI/ViewNames.h"
#include "Workspace/Workspace.h"

#include <cassert>

namespace platform::ui {

namespace {

// An unset length becomes an explicit null, so the key is still written.
json::value orNull(const std::optional<double>& v)
{
    return v ? json::value(*v) : json::value(nullptr);
}

json::value bound(const std::optional<FrameBound>& b)
{
    if (!b)
        return nullptr;
    // Tested before the value, because an infinite bound stores 0 there; JSON has no number for
    // infinity, hence the word.
    if (b->infinite)
        return "infinity";
    return b->value;
}

} // namespace

// ---------------------------------------------------------------------------
// Colours and fonts

Color Color::opacity(double value) const
{
    Color c = *this;
    c.opacity_ = value;
    return c;
}

Font Font::system(double size)
{
    // The style stays unset, so toJson writes a size in its place.
    Font f;
    f.size_ = size;
    return f;
}

Font Font::weight(Weight weight) const
{
    Font f = *this;
    f.weight_ = weight;
    return f;
}

json::value Font::toJson() const
{
    // Two slots are enough: a font is made with either a style or a size, and a weight may join
    // it. Font::caption().weight(Weight::semibold) gives a style and a weight, and no size key.
    json::object o(2, treeStorage());
    if (style_)
        o.emplace("style", nameOf(*style_));
    if (size_)
        o.emplace("size", *size_);
    if (weight_)
        o.emplace("weight", nameOf(*weight_));
    return o;
}

// ---------------------------------------------------------------------------
// Nodes and modifiers

namespace {
// One pointer per thread, so an arena opened on one thread does not affect trees built on another.
thread_local json::memory_resource* currentArena = nullptr;
} // namespace

// The enclosing arena is saved before this one takes over, which lets arenas nest. They must end
// on the same thread, in the reverse order of their creation.
TreeArena::TreeArena()
    : resource_(16 * 1024)
    , previous_(currentArena)
{
    currentArena = &resource_;
}

TreeArena::~TreeArena()
{
    // Runs before resource_ is destroyed, so the thread's pointer never refers to released memory.
    currentArena = previous_;
}

json::storage_ptr treeStorage()
{
    // A storage_ptr made from a raw pointer does not own the resource, so values built with it do
    // not keep the arena alive.
    return currentArena ? json::storage_ptr(currentArena) : json::storage_ptr();
}

View::View(std::string kind, json::object args, std::vector<View> children)
    : kind_(std::move(kind))
    , args_(std::move(args))
    , children_(std::move(children))
{
}

View View::withModifier(json::object modifier) &&
{
    // Views take a few modifiers each: one allocation instead of three.
    if (modifiers_.empty())
        modifiers_.reserve(4);
    // Appending keeps the order of application, innermost first.
    modifiers_.push_back(std::move(modifier));
    return std::move(*this);
}

namespace {

// A modifier of `kind` holding `values` under the table's keys, in its order.
template<class... Values> json::object modifier(const ModifierKind& kind, Values&&... values)
{
    // Only the number of values is checked, and only in builds with assertions; their order is up
    // to the caller.
    assert(kind.arguments.size() == sizeof...(Values));
    json::object o(1 + sizeof...(Values), treeStorage());
    o.emplace("kind", kind.name);
    // The comma fold runs left to right, so i pairs each value with its key: for padding, 0 writes
    // the edges and 1 the length. With no values the object holds just its kind.
    std::size_t i = 0;
    (o.emplace(kind.arguments[i++].key, std::forward<Values>(values)), ...);
    return o;
}

} // namespace

View View::font(const Font& font) &&
{
    return std::move(*this).withModifier(modifier(modifiers::font, font.toJson()));
}

View View::lineLimit(int lines) &&
{
    // Stored as a double because boost::json does not treat an integer and a double as equal, and
    // trees read back hold doubles.
    return std::move(*this).withModifier(modifier(modifiers::lineLimit, static_cast<double>(lines)));
}

View View::padding(EdgeSet edges, double length) &&
{
    // The order comes from edgeNames, not from how the set was combined. Edge::vertical is 1 | 4 =
    // 5, so only the entries sharing bit 1 or 4 are listed; an empty set gives an empty array.
    json::array list(treeStorage());
    for (const auto& edge : edgeNames)
        if (edges.bits & edge.value.bits)
            list.emplace_back(edge.name);
    return std::move(*this).withModifier(modifier(modifiers::padding, std::move(list), length));
}

View View::frame(std::optional<double> width, std::optional<double> height, Alignment alignment) &&
{
    return std::move(*this).withModifier(
        modifier(modifiers::fixedFrame, orNull(width), orNull(height), nameOf(alignment)));
}

View View::frame(std::optional<FrameBound> minWidth, std::optional<FrameBound> maxWidth,
    std::optional<FrameBound> minHeight, std::optional<FrameBound> maxHeight, Alignment alignment) &&
{
    return std::move(*this).withModifier(modifier(modifiers::flexibleFrame, bound(minWidth), bound(maxWidth),
        bound(minHeight), bound(maxHeight), nameOf(alignment)));
}

View View::frame(FrameBound maxWidth, Alignment alignment) &&
{
    // With an infinite maxWidth this writes "infinity" for that key and null for the other three
    // bounds.
    return std::move(*this).frame(std::nullopt, maxWidth, std::nullopt, std::nullopt, alignment);
}

View View::foregroundStyle(const Color& color) &&
{
    return std::move(*this).withModifier(modifier(modifiers::foregroundStyle, color.toJson()));
}

View View::foregroundStyle(HierarchicalShapeStyle style) &&
{
    return std::move(*this).withModifier(
        modifier(modifiers::foregroundStyle, json::object({{"hierarchical", nameOf(style)}}, treeStorage())));
}

View View::background(const Color& fill, Capsule in) &&
{
    // The shape goes first to match the table's order, although the fill is the first parameter.
    return std::move(*this).withModifier(modifier(modifiers::background,
        json::object({{"kind", "Capsule"}, {"style", nameOf(in.style)}}, treeStorage()), fill.toJson()));
}

View View::monospacedDigit() &&
{
    return std::move(*this).withModifier(modifier(modifiers::monospacedDigit));
}

View View::resizable() &&
{
    // The insets are written as 0.0 to be doubles like the other numbers in a tree.
    return std::move(*this).withModifier(modifier(modifiers::resizable,
        json::object({{"top", 0.0}, {"leading", 0.0}, {"bottom", 0.0}, {"trailing", 0.0}}, treeStorage()),
        "stretch"));
}

View View::activityBackgroundTint(const Color& color) &&
{
    return std::move(*this).withModifier(modifier(modifiers::activityBackgroundTint, color.toJson()));
}

View View::activitySystemActionForegroundColor(const Color& color) &&
{
    return std::move(*this).withModifier(
        modifier(modifiers::activitySystemActionForegroundColor, color.toJson()));
}

// Children and modifiers compare in sequence, so the same modifiers applied in another order make
// a different view.
bool View::operator==(const View& other) const
{
    // boost::json compares objects by their keys and values, whatever the
    // order the keys were inserted in.
    return kind_ == other.kind_ && args_ == other.args_ && children_ == other.children_ &&
        modifiers_ == other.modifiers_;
}

// ---------------------------------------------------------------------------
// Factories

View VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<View> children)
{
    // A missing spacing is kept as null, which stays distinct from a spacing of 0.
    return View(
        "VStack", {{"alignment", nameOf(alignment)}, {"spacing", orNull(spacing)}}, std::move(children));
}

View HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<View> children)
{
    return View(
        "HStack", {{"alignment", nameOf(alignment)}, {"spacing", orNull(spacing)}}, std::move(children));
}

View Text(std::string text)
{
    return View("Text", {{"text", std::move(text)}});
}

View Image(SystemName symbol)
{
    return View("Image", {{"systemName", std::move(symbol.name)}});
}

View Image(const IconImage& image)
{
    // The nested object uses the same storage as the arguments around it, so both live and end
    // with the same arena.
    return View(
        "Image", {{"icon", json::object({{"path", image.path}, {"name", image.name}}, treeStorage())}});
}

View Link(const URL& destination, View label)
{
    return View("Link", {{"destination", destination.absoluteString()}}, Views(std::move(label)));
}

View Label(std::string title, std::string systemImage)
{
    return View("Label", {{"title", std::move(title)}, {"systemImage", std::move(systemImage)}});
}

View CapsuleView(RoundedCornerStyle style)
{
    return View("Capsule", {{"style", nameOf(style)}});
}

} // namespace platform::ui
