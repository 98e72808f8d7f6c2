#pragma once
// Views as plain value trees, in place of SwiftUI.
//
// A view is a node: a kind ("VStack", "Text", ...), its arguments, its
// children and its modifiers in the order they were applied, innermost
// (first applied) first. Nothing is laid out or drawn here; a tree is a
// description that compares by value, prints as an indented outline (for
// tests and people) and travels as JSON (across the extension's process
// boundary, to whatever draws it).
//
// Compound views of an application (a row made of a symbol and a text, say)
// have no node of their own: they build their body from these nodes, and
// the body is what appears. Conditional content appears as the branch taken;
// a branch that is not taken and has no alternative adds no child at all.
//
// The JSON form of a node:
//
//     {"kind": K, "args": {...}, "children": [node, ...], "modifiers": [modifier, ...]}
//
// All four keys are always there ("args" {} and the lists [] when empty).
// Kinds and their args:
//   "VStack"  {"alignment": "leading"|"center"|"trailing", "spacing": number|null}
//   "HStack"  {"alignment": "top"|"center"|"bottom"|"firstTextBaseline"|"lastTextBaseline",
//              "spacing": number|null}
//   "Text"    {"text": string}               the string verbatim, never a localisation key
//   "Image"   {"systemName": string}  or  {"icon": {"path": string, "name": string}}
//             (`path` an absolute path of a PNG, SVG or XPM file; `name` the icon's theme
//             name or "generic-application")
//   "Link"    {"destination": string}        children: [label]
//   "Label"   {"title": string, "systemImage": string}
//   "Capsule" {"style": "continuous"|"circular"}
//   "ForEach" {"identity": "value"}          children: one node per element that draws
//             something (an element whose content is nothing has no node)
//   "DynamicIslandExpandedRegion" {"position": "leading"|"trailing"|"center"|"bottom",
//             "priority": number}             children: [content]
//
// A colour is {"color": NAME} or {"color": NAME, "opacity": number}, NAME a
// system colour name ("blue", "orange", "green", "purple", "yellow", "gray",
// "red", "white", "black", ...).
//
// Modifiers ({"kind": M, ...}, every number a JSON number):
//   {"kind": "font", "font": {"style": "headline"|"callout"|"caption"|..., "weight": "semibold"|...}}
//       (no "weight" when none was set), or {"kind": "font", "font": {"size": 17.6}}
//   {"kind": "lineLimit", "lines": 1}
//   {"kind": "padding", "edges": [of "top","leading","bottom","trailing" in that order],
//    "length": number}
//   {"kind": "frame", "width": number|null, "height": number|null, "alignment": A}   (fixed)
//   {"kind": "frame", "minWidth": B, "maxWidth": B, "minHeight": B, "maxHeight": B,
//    "alignment": A}   (flexible; B a number, "infinity" or null when unset)
//   {"kind": "foregroundStyle", "style": colour}  or  {..., "style": {"hierarchical": "secondary"}}
//   {"kind": "background", "shape": {"kind": "Capsule", "style": "continuous"}, "fill": colour}
//   {"kind": "monospacedDigit"}
//   {"kind": "resizable", "capInsets": {"top": 0, "leading": 0, "bottom": 0, "trailing": 0},
//    "resizingMode": "stretch"}
//   {"kind": "activityBackgroundTint", "color": colour}
//   {"kind": "activitySystemActionForegroundColor", "color": colour}
//
// Keys inside "args" and inside a modifier are written in the order listed
// here (for modifiers, the order of the table in UI/Modifiers.h, which also
// says what each kind does). Numbers are written in their shortest form (6,
// 0.15, 17.6).
//
// Modifiers and builders take an rvalue view and move it into the result, so
// that `Text(s).font(f).lineLimit(1)` builds one node and never copies a
// subtree; on a view that is kept (an lvalue) they copy it first.

#include "Foundation/URL.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {
struct IconImage;
class JsonWriter;
} // namespace platform

namespace platform::ui {

namespace json = boost::json;

// Where the JSON parts of trees built on this thread live: the heap, or,
// while a TreeArena is in scope, that arena. An arena makes building a tree
// a matter of bumping a pointer and dropping it free of any walk, for a
// caller that builds trees, writes them out and drops them at once (the
// extension, per request). Every tree built in its scope must be gone
// before it ends; trees built anywhere else are unaffected.
class TreeArena {
public:
    TreeArena();
    ~TreeArena();
    TreeArena(const TreeArena&) = delete;
    TreeArena& operator=(const TreeArena&) = delete;

private:
    json::monotonic_resource resource_;
    json::memory_resource* previous_;
};
json::storage_ptr treeStorage();

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom, firstTextBaseline, lastTextBaseline };
enum class Alignment {
    center,
    leading,
    trailing,
    top,
    bottom,
    topLeading,
    topTrailing,
    bottomLeading,
    bottomTrailing
};
enum class RoundedCornerStyle { continuous, circular };
enum class HierarchicalShapeStyle { primary, secondary, tertiary, quaternary };

// A set of edges, for padding.
struct EdgeSet {
    unsigned bits = 0;
    constexpr EdgeSet operator|(EdgeSet other) const { return {bits | other.bits}; }
    constexpr bool operator==(const EdgeSet&) const = default;
};
namespace Edge {
inline constexpr EdgeSet top {1}, leading {2}, bottom {4}, trailing {8};
inline constexpr EdgeSet horizontal = leading | trailing, vertical = top | bottom;
inline constexpr EdgeSet all = horizontal | vertical;
} // namespace Edge

// A named system colour, optionally with an opacity. What each name looks
// like is up to whatever draws the tree.
class Color {
public:
    static Color named(std::string name) { return Color(std::move(name)); }
    static Color blue() { return Color("blue"); }
    static Color orange() { return Color("orange"); }
    static Color green() { return Color("green"); }
    static Color purple() { return Color("purple"); }
    static Color yellow() { return Color("yellow"); }
    static Color gray() { return Color("gray"); }
    static Color red() { return Color("red"); }
    static Color white() { return Color("white"); }
    static Color black() { return Color("black"); }

    Color opacity(double value) const;

    const std::string& name() const { return name_; }
    const std::optional<double>& opacityValue() const { return opacity_; }

    json::value toJson() const;
    static std::optional<Color> fromJson(const json::value&);
    bool operator==(const Color&) const = default;

private:
    explicit Color(std::string name)
        : name_(std::move(name))
    {
    }
    std::string name_;
    std::optional<double> opacity_;
};

// A text style with an optional weight, or the system font at a size.
class Font {
public:
    enum class TextStyle {
        largeTitle,
        title,
        title2,
        title3,
        headline,
        subheadline,
        body,
        callout,
        footnote,
        caption,
        caption2
    };
    enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

    static Font headline() { return Font(TextStyle::headline); }
    static Font callout() { return Font(TextStyle::callout); }
    static Font caption() { return Font(TextStyle::caption); }
    static Font body() { return Font(TextStyle::body); }
    static Font style(TextStyle style) { return Font(style); }
    // The system font at `size` points, default weight and design.
    static Font system(double size);

    Font weight(Weight weight) const;

    json::value toJson() const;
    bool operator==(const Font&) const = default;

private:
    explicit Font(TextStyle style)
        : style_(style)
    {
    }
    Font() = default;
    std::optional<TextStyle> style_;
    std::optional<double> size_;
    std::optional<Weight> weight_;
};

// A shape to fill behind a view.
struct Capsule {
    RoundedCornerStyle style = RoundedCornerStyle::circular;
};

// One bound of a flexible frame: a length, or infinity.
struct FrameBound {
    static FrameBound infinity() { return FrameBound {true, 0}; }
    FrameBound(double length)
        : infinite(false)
        , value(length)
    {
    }
    bool infinite;
    double value;

private:
    FrameBound(bool inf, double v)
        : infinite(inf)
        , value(v)
    {
    }
};

class View {
public:
    const std::string& kind() const { return kind_; }
    const json::object& args() const { return args_; }
    const std::vector<View>& children() const { return children_; }
    const std::vector<json::object>& modifiers() const { return modifiers_; }

    // Modifiers; each returns the view with the modifier appended.
    View font(const Font&) &&;
    View lineLimit(int lines) &&;
    View padding(double length) && { return std::move(*this).padding(Edge::all, length); }
    View padding(EdgeSet edges, double length) &&;
    View frame(std::optional<double> width, std::optional<double> height,
        Alignment alignment = Alignment::center) &&;
    View frame(std::optional<FrameBound> minWidth, std::optional<FrameBound> maxWidth,
        std::optional<FrameBound> minHeight, std::optional<FrameBound> maxHeight, Alignment alignment) &&;
    // The flexible frame with only `maxWidth` set, the common case.
    View frame(FrameBound maxWidth, Alignment alignment) &&;
    View foregroundStyle(const Color&) &&;
    View foregroundStyle(HierarchicalShapeStyle) &&;
    View background(const Color& fill, Capsule in) &&;
    View monospacedDigit() &&;
    View resizable() &&;
    View activityBackgroundTint(const Color&) &&;
    View activitySystemActionForegroundColor(const Color&) &&;

    // The same on a view that stays as it is: the result is a modified copy.
    View font(const Font& f) const& { return View(*this).font(f); }
    View lineLimit(int lines) const& { return View(*this).lineLimit(lines); }
    View padding(double length) const& { return View(*this).padding(length); }
    View padding(EdgeSet edges, double length) const& { return View(*this).padding(edges, length); }
    View frame(std::optional<double> width, std::optional<double> height,
        Alignment alignment = Alignment::center) const&
    {
        return View(*this).frame(width, height, alignment);
    }
    View frame(std::optional<FrameBound> minWidth, std::optional<FrameBound> maxWidth,
        std::optional<FrameBound> minHeight, std::optional<FrameBound> maxHeight, Alignment alignment) const&
    {
        return View(*this).frame(minWidth, maxWidth, minHeight, maxHeight, alignment);
    }
    View frame(FrameBound maxWidth, Alignment alignment) const&
    {
        return View(*this).frame(maxWidth, alignment);
    }
    View foregroundStyle(const Color& c) const& { return View(*this).foregroundStyle(c); }
    View foregroundStyle(HierarchicalShapeStyle h) const& { return View(*this).foregroundStyle(h); }
    View background(const Color& fill, Capsule in) const& { return View(*this).background(fill, in); }
    View monospacedDigit() const& { return View(*this).monospacedDigit(); }
    View resizable() const& { return View(*this).resizable(); }
    View activityBackgroundTint(const Color& c) const& { return View(*this).activityBackgroundTint(c); }
    View activitySystemActionForegroundColor(const Color& c) const&
    {
        return View(*this).activitySystemActionForegroundColor(c);
    }

    // The JSON form above, and back. `fromJson` takes any tree of that form
    // (kinds and modifiers it does not know included) and gives none for a
    // value that is not one.
    json::value toJson() const;
    static std::optional<View> fromJson(const json::value&);
    // The same JSON text as jsonText(toJson()), written straight to `out`.
    void writeJson(JsonWriter& out) const;

    // The tree as an indented outline: one line for the node, then one line
    // per modifier (".font(caption, semibold)"), then the children, each
    // level two spaces deeper. Texts are quoted as JSON strings.
    std::string outline(int indent = 0) const;

    bool operator==(const View&) const;

    // A node of any kind; the factories below are the usual way in.
    View(std::string kind, json::object args, std::vector<View> children = {});
    View(std::string kind, std::initializer_list<std::pair<json::string_view, json::value_ref>> args,
        std::vector<View> children = {})
        : View(std::move(kind), json::object(args, treeStorage()), std::move(children))
    {
    }

private:
    View withModifier(json::object modifier) &&;

    std::string kind_;
    json::object args_;
    std::vector<View> children_;
    std::vector<json::object> modifiers_;
};

// A list of views moved into place. A braced list ({a, b}) copies every
// view in it, subtrees and all; this moves them.
template<class... V> std::vector<View> Views(V&&... views)
{
    static_assert((std::is_same_v<std::remove_cvref_t<V>, View> && ...), "Views takes views");
    std::vector<View> list;
    list.reserve(sizeof...(V));
    (list.push_back(std::forward<V>(views)), ...);
    return list;
}

// The node factories, named after the elements they stand for.
View VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<View> children);
View HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<View> children);
View Text(std::string text);
struct SystemName {
    std::string name;
};
View Image(SystemName symbol);
View Image(const IconImage& image);
View Link(const URL& destination, View label);
View Label(std::string title, std::string systemImage);
View CapsuleView(RoundedCornerStyle style);

// One child per element of `data`, each identified by its whole value (so
// elements must compare and hash). `content` returns the element's view, or
// an empty optional for an element that draws nothing.
template<class T, class F> View ForEach(const std::vector<T>& data, F content)
{
    static_assert(std::is_invocable_v<std::hash<T>, const T&>,
        "ForEach identifies elements by value: they need a hash");
    std::vector<View> children;
    for (const auto& element : data) {
        if constexpr (std::is_same_v<std::invoke_result_t<F, const T&>, View>) {
            children.push_back(content(element));
        } else {
            if (auto view = content(element))
                children.push_back(std::move(*view));
        }
    }
    return View("ForEach", {{"identity", "value"}}, std::move(children));
}

// A colour's JSON form as the outline prints it: its name, then any opacity
// ("white.opacity(0.15)"); any other value as the outline prints values.
std::string outlineColor(const json::value& color);

// Turns every integer of a parsed value into a double, so that a tree read
// back compares equal to the one that was written.
json::value numbersAsDoubles(const json::value&);

} // namespace platform::ui
