/*
 * Draws a JSON view tree as HTML with inline styles. renderTree starts a Renderer, whose node
 * method builds a Box for the view's kind in core, applies the view's modifiers in array order and
 * then turns the box into text; children recurse through node, so inner views are finished strings
 * before the outer box is written. Environment modifiers style the current box, while wrappers put
 * a new one around it. RenderNotes runs alongside: it brings in markup to insert after the first
 * row and takes out the first icon and the presentation's colours.
 */
#include "Surface/HtmlRenderer.h"

#include "Foundation/HtmlEscape.h"
#include "Presentations/TreeReader.h"
#include "Surface/IconData.h"
#include "Surface/SurfaceAssets.h"
#include "Surface/Symbols.h"
#include "UI/Modifiers.h"
#include "UI/TextMetrics.h"
#include "UI/ViewNames.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>

namespace platform::surface {

namespace json = boost::json;
using presentations::tree::arrayAt;
using presentations::tree::numberAt;
using presentations::tree::objectAt;
using presentations::tree::stringAt;

namespace {

// A length in CSS pixels: points map one to one. Only finite numbers in a
// sane range make it into a style.
std::string px(double value)
{
    // This comes before the clamp because NaN passes through std::clamp unchanged. An infinite
    // value becomes 0 here as well, not the upper limit.
    if (!std::isfinite(value))
        value = 0;
    value = std::clamp(value, -100000.0, 100000.0);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", value);
    std::string s = buf;
    // "%.3f" always leaves three decimals, so stripping zeros stops at the point at the latest:
    // "12.500" becomes "12.5", and "100.000" becomes "100." and then "100", keeping its own zeros.
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
        s.pop_back();
    // A tiny negative such as -0.0001 prints as "-0.000" and is trimmed to "-0".
    if (s == "-0")
        s = "0";
    return s + "px";
}

// ---- names the format knows --------------------------------------------------

template<class T>
const T* lookup(const std::vector<std::pair<std::string_view, T>>& table, std::string_view key)
{
    for (const auto& [name, value] : table)
        if (name == key)
            return &value;
    return nullptr;
}

// Acts as the list of names allowed into a style: cssColour inserts the second column after
// "--c-", never the tree's own text. A new colour needs an entry here and a matching variable in
// the style sheet.
const std::vector<std::pair<std::string_view, std::string_view>> colourNames {
    {"blue", "blue"},
    {"orange", "orange"},
    {"green", "green"},
    {"purple", "purple"},
    {"yellow", "yellow"},
    {"gray", "gray"},
    {"red", "red"},
    {"white", "white"},
    {"black", "black"},
    {"pink", "pink"},
    {"teal", "teal"},
    {"mint", "mint"},
    {"cyan", "cyan"},
    {"indigo", "indigo"},
    {"brown", "brown"},
    {"primary", "primary"},
    {"secondary", "secondary"},
    {"clear", "clear"},
};

// Frame and region alignments as (justify-content, align-items) of a row box.
std::pair<std::string_view, std::string_view> flexAlignment(ui::Alignment alignment)
{
    using A = ui::Alignment;
    switch (alignment) {
    case A::center:
        return {"center", "center"};
    case A::leading:
        return {"flex-start", "center"};
    case A::trailing:
        return {"flex-end", "center"};
    case A::top:
        return {"center", "flex-start"};
    case A::bottom:
        return {"center", "flex-end"};
    case A::topLeading:
        return {"flex-start", "flex-start"};
    case A::topTrailing:
        return {"flex-end", "flex-start"};
    case A::bottomLeading:
        return {"flex-start", "flex-end"};
    case A::bottomTrailing:
        return {"flex-end", "flex-end"};
    }
    // Reached only by a value that is none of the enumerators.
    return {"center", "center"};
}

// A stack's alignment across its axis, as align-items. A VStack's is
// horizontal and an HStack's vertical, but a tree from elsewhere may give a
// stack the other's word: it is drawn as that word says rather than centred.
std::string_view stackAlignment(std::string_view name)
{
    // The order of the two lookups does not matter for "center", which both enumerations answer
    // alike. A name that neither knows ends at the last return and is centred.
    if (auto h = ui::valueNamed<ui::HorizontalAlignment>(name)) {
        switch (*h) {
        case ui::HorizontalAlignment::leading:
            return "flex-start";
        case ui::HorizontalAlignment::center:
            return "center";
        case ui::HorizontalAlignment::trailing:
            return "flex-end";
        }
    }
    if (auto v = ui::valueNamed<ui::VerticalAlignment>(name)) {
        switch (*v) {
        case ui::VerticalAlignment::top:
            return "flex-start";
        case ui::VerticalAlignment::center:
            return "center";
        case ui::VerticalAlignment::bottom:
            return "flex-end";
        case ui::VerticalAlignment::firstTextBaseline:
            return "first baseline";
        case ui::VerticalAlignment::lastTextBaseline:
            return "last baseline";
        }
    }
    return "center";
}

// How much of the foreground a hierarchical level keeps.
const char* hierarchicalMix(std::string_view name)
{
    // A name that is not a level counts as primary, which leaves the colour at full strength.
    auto level = ui::valueNamed<ui::HierarchicalShapeStyle>(name);
    switch (level.value_or(ui::HierarchicalShapeStyle::primary)) {
    case ui::HierarchicalShapeStyle::primary:
        return "100%";
    case ui::HierarchicalShapeStyle::secondary:
        return "60%";
    case ui::HierarchicalShapeStyle::tertiary:
        return "40%";
    case ui::HierarchicalShapeStyle::quaternary:
        return "25%";
    }
    return "100%";
}

// The padding property of one edge.
const char* paddingProperty(std::string_view name)
{
    // Null tells the caller to skip the edge. Leading and trailing map to the inline properties,
    // which follow the text direction, so they swap sides in right-to-left text.
    auto edge = ui::valueNamed<ui::EdgeSet>(name);
    if (!edge)
        return nullptr;
    if (*edge == ui::Edge::top)
        return "padding-top";
    if (*edge == ui::Edge::bottom)
        return "padding-bottom";
    if (*edge == ui::Edge::leading)
        return "padding-inline-start";
    return "padding-inline-end";
}

} // namespace

std::string cssColour(const json::value& colour)
{
    // An empty result means no usable colour, and the callers that write a style then leave the
    // property out. Both a value that is no object and an unlisted name end that way.
    auto* o = colour.if_object();
    if (!o)
        return {};
    auto* name = lookup(colourNames, stringAt(*o, "color"));
    if (!name)
        return {};
    std::string base = "var(--c-" + std::string(*name) + ")";
    if (auto opacity = numberAt(*o, "opacity")) {
        // The opacity is held between 0 and 1, with a non-finite one read as 1. Blue at 0.5 gives
        // color-mix(in srgb, var(--c-blue) 50.00%, transparent), and an opacity of 1.5 gives
        // 100.00%.
        double percent = std::clamp(std::isfinite(*opacity) ? *opacity : 1.0, 0.0, 1.0) * 100;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f%%", percent);
        return "color-mix(in srgb, " + base + " " + buf + ", transparent)";
    }
    return base;
}

namespace {

// ---- building boxes ----------------------------------------------------------

struct Box {
    std::string tag = "div";
    std::vector<std::string> classes;
    // Order matters and duplicates are allowed: html() writes the entries as they come, and in CSS
    // the later of two declarations of one property wins.
    std::vector<std::pair<std::string, std::string>> style; // property, value
    std::vector<std::pair<std::string, std::string>> attributes; // name, raw value (escaped on output)
    // Written out as it stands, so whoever fills it must escape any text taken from the tree
    // first.
    std::string inner; // HTML
    // Belongs to this box only. A wrapper starts with an empty set, so a modifier kind used inside
    // can be set again on the outer box.
    std::set<std::string> environment; // environment modifiers set on this box

    void css(std::string_view property, std::string_view value)
    {
        style.emplace_back(std::string(property), std::string(value));
    }

    std::string html() const
    {
        // The tag and the attribute names go out unescaped, unlike classes, styles and attribute
        // values. They must stay fixed words from this code and never come from the tree.
        std::string out = "<" + tag;
        if (!classes.empty()) {
            std::string joined;
            for (const auto& c : classes)
                joined += (joined.empty() ? "" : " ") + c;
            out += " class=\"" + escapeHtml(joined) + "\"";
        }
        if (!style.empty()) {
            std::string joined;
            for (const auto& [p, v] : style)
                joined += p + ":" + v + ";";
            out += " style=\"" + escapeHtml(joined) + "\"";
        }
        for (const auto& [name, value] : attributes)
            out += " " + name + "=\"" + escapeHtml(value) + "\"";
        out += ">" + inner + "</" + tag + ">";
        return out;
    }
};

// Puts a new box around a finished one. The inner box becomes text here, so its classes and styles
// can no longer change; whatever is added afterwards lands on the outer box.
Box wrap(const Box& inside, std::string cls)
{
    Box outer;
    outer.classes.push_back(std::move(cls));
    outer.inner = inside.html();
    return outer;
}

// Holds the state of one rendering run. outermostSeen_ is never reset, so each tree needs its own
// Renderer, and the notes passed in must outlive it.
class Renderer {
public:
    explicit Renderer(RenderNotes& notes)
        : notes_(notes)
    {
    }

    std::string node(const json::value& value, int depth = 0)
    {
        auto* o = value.if_object();
        if (!o)
            return {};
        if (depth > maxDepth)
            return {};
        Box box = core(*o, depth);
        // Array order is nesting order. Padding followed by a background gives a coloured box
        // around the padded one, so the colour covers the padding; the other way round, the
        // padding lies outside the colour. Entries that are not objects are skipped.
        if (auto* modifiers = arrayAt(*o, "modifiers"))
            for (const auto& m : *modifiers)
                if (auto* mo = m.if_object())
                    apply(box, *mo);
        return box.html();
    }

private:
    // A tree this deep is broken: below it nothing is drawn, rather than
    // overflow the stack. Every way down (a node, or the elements of a
    // ForEach that has no box of its own) counts.
    static constexpr int maxDepth = 64;

    RenderNotes& notes_;
    // Becomes true at the first VStack met, so no later stack looks for the caller's addition.
    bool outermostSeen_ = false;

    std::string children(const json::object& o, int depth)
    {
        std::string out;
        if (depth > maxDepth)
            return out;
        // The first stack met is the outermost: the caller's addition goes
        // after its first row.
        std::string after;
        // Only a VStack counts, so an HStack at the root leaves the addition for the first VStack
        // inside it. The flag is set and the text taken before any child is drawn; otherwise a
        // stack nested in the first row would claim it.
        if (!outermostSeen_ && (stringAt(o, "kind") == "VStack")) {
            outermostSeen_ = true;
            after = std::move(notes_.afterFirstRow);
            notes_.afterFirstRow.clear();
        }
        if (auto* kids = arrayAt(o, "children"))
            for (const auto& kid : *kids) {
                // A ForEach without modifiers has no box of its own: its
                // elements are children of the enclosing stack.
                auto* ko = kid.if_object();
                // Calling children directly skips node and therefore its depth test, which is why
                // children checks the depth itself. With modifiers present the ForEach goes
                // through node instead, since they need a box to act on.
                if (ko && stringAt(*ko, "kind") == "ForEach" &&
                    (!arrayAt(*ko, "modifiers") || arrayAt(*ko, "modifiers")->empty()))
                    out += children(*ko, depth + 1);
                else
                    out += node(kid, depth + 1);
                if (!after.empty()) {
                    out += after;
                    after.clear();
                }
            }
        return out;
    }

    // Builds the box for the view's kind, with its content already drawn but its own modifiers not
    // yet applied; node does that next. Container kinds pass their depth on to children, which
    // adds one for each level.
    Box core(const json::object& o, int depth)
    {
        std::string_view kind = stringAt(o, "kind");
        const json::object& args = objectAt(o, "args");
        Box box;
        if (kind == "VStack" || kind == "HStack") {
            bool vertical = kind == "VStack";
            box.classes = {vertical ? "vstack" : "hstack"};
            box.css("align-items", std::string(stackAlignment(stringAt(args, "alignment"))));
            // The optional itself is tested, not its value, so an explicit spacing of 0 stays 0
            // and does not turn into the default.
            auto spacing = numberAt(args, "spacing");
            box.css("gap", px(spacing ? *spacing : 8)); // 8 points when the stack leaves it to the platform
            box.inner = children(o, depth);
        } else if (kind == "Text") {
            box.tag = "span";
            box.classes = {"t"};
            box.inner = escapeHtml(stringAt(args, "text"));
        } else if (kind == "Image") {
            box = image(args);
        } else if (kind == "Link") {
            std::string destination(stringAt(args, "destination"));
            box.tag = "a";
            box.classes = {"tw-link"};
            // The destination is in data-url and there is no href, so the anchor does not navigate
            // by itself. Without an href it also lacks link semantics and keyboard focus, which
            // role and tabindex supply.
            box.attributes = {
                {"role", "link"}, {"tabindex", "0"}, {"data-url", destination}, {"title", destination}};
            box.inner = children(o, depth);
        } else if (kind == "Label") {
            box.tag = "span";
            box.classes = {"lbl"};
            // symbolHtml's result is inserted as markup, while the title comes from the tree and
            // is escaped.
            box.inner = symbolHtml(stringAt(args, "systemImage")) + "<span class=\"t\">" +
                escapeHtml(stringAt(args, "title")) + "</span>";
        } else if (kind == "Capsule") {
            box.classes = {"capsule"};
        } else if (kind == "ForEach") {
            box.classes = {"group"};
            box.inner = children(o, depth);
        } else if (kind == "DynamicIslandExpandedRegion") {
            box.classes = {"region"};
            // The position is looked up and written back by its enumeration name, so an unknown
            // one adds no attribute.
            if (auto position =
                    ui::valueNamed<ui::DynamicIslandExpandedRegionPosition>(stringAt(args, "position")))
                box.attributes = {{"data-position", std::string(ui::nameOf(*position))}};
            box.inner = children(o, depth);
        } else {
            // A kind this renderer does not know: say so visibly, keep its content.
            box.classes = {"unknown-kind"};
            box.attributes = {{"data-kind", std::string(kind)}};
            // The kind is escaped by hand here because inner goes out as it is, whereas data-kind
            // above is escaped by html().
            box.inner = "<span class=\"unknown-name\">" + escapeHtml(kind) + "</span>" + children(o, depth);
        }
        return box;
    }

    Box image(const json::object& args)
    {
        Box box;
        box.tag = "span";
        // A string systemName takes precedence, and any icon given beside it is not looked at.
        if (auto* v = args.if_contains("systemName"); v && v->is_string()) {
            box.classes = {"image"};
            box.inner = symbolHtml(v->get_string());
            return box;
        }
        const json::object& icon = objectAt(args, "icon");
        std::string path(stringAt(icon, "path"));
        std::string name(stringAt(icon, "name"));
        box.classes = {"image", "icon"};
        if (auto uri = iconDataUri(path)) {
            // Keeps the first icon that could be loaded, in drawing order. Later ones are still
            // drawn but do not replace it.
            if (notes_.firstIcon.empty())
                notes_.firstIcon = *uri;
            box.inner = "<img alt=\"" + escapeHtml(name) + "\" src=\"" + escapeHtml(*uri) + "\">";
        } else {
            // Without a data URI the icon's name takes the picture's place, as text and as
            // tooltip.
            box.inner = "<span class=\"icon-missing\" title=\"" + escapeHtml(name) + "\">" +
                escapeHtml(name) + "</span>";
        }
        return box;
    }

    // An environment modifier styles the outermost box so far, unless an
    // inner modifier of the same kind already did (the inner one wins).
    bool claim(Box& box, const std::string& what) { return box.environment.insert(what).second; }

    // What a modifier does to the box comes from the UI layer's table of
    // modifier kinds: its role says whether it styles the box, wraps it,
    // changes the view's own drawing or belongs to the whole presentation.
    void apply(Box& box, const json::object& m)
    {
        // The result is compared by address with the entries of ui::modifiers below, so each kind
        // must remain a single object and not be copied.
        const ui::ModifierKind* kind = ui::modifierKind(m);
        if (!kind) {
            box.attributes.emplace_back("data-unknown-modifier", std::string(stringAt(m, "kind")));
            return;
        }
        switch (kind->role) {
        case ui::ModifierRole::environment:
            // With two fonts in a row on one box, the second finds the kind claimed and does
            // nothing. With padding between them, the second styles the wrapper, and the inner box
            // still shows its own font because its declaration beats the inherited one.
            if (claim(box, std::string(kind->name)))
                environment(box, *kind, m);
            return;
        case ui::ModifierRole::wrapper:
            wrapper(box, *kind, m);
            return;
        case ui::ModifierRole::content:
            // Other content modifiers leave the box as it is.
            if (kind == &ui::modifiers::resizable)
                box.classes.push_back("resizable");
            return;
        case ui::ModifierRole::presentation:
            // These colours go to the notes and leave the box alone. The last one applied stands,
            // and since children are drawn before their parent's modifiers, a parent's colour
            // replaces one set further in.
            if (auto* c = m.if_contains("color")) {
                if (kind == &ui::modifiers::activityBackgroundTint)
                    notes_.backgroundTint = cssColour(*c);
                else if (kind == &ui::modifiers::activitySystemActionForegroundColor)
                    notes_.actionForeground = cssColour(*c);
            }
            return;
        }
    }

    void environment(Box& box, const ui::ModifierKind& kind, const json::object& m)
    {
        if (&kind == &ui::modifiers::font) {
            const json::object& font = objectAt(m, "font");
            // An explicit size takes precedence over a named style. Its line height has no unit
            // and so scales with the font, whereas a named style brings a fixed line height in
            // pixels.
            if (auto size = numberAt(font, "size")) {
                box.css("font-size", px(*size));
                box.css("line-height", "1.2");
                box.css("font-weight", "400");
            } else if (auto named = ui::valueNamed<ui::Font::TextStyle>(stringAt(font, "style"))) {
                const ui::TextMetrics style = ui::textMetrics(*named);
                box.css("font-size", px(style.size));
                box.css("line-height", px(style.lineHeight));
                box.css("font-weight", std::to_string(style.weight));
            }
            // Must come after the branches above: both write a font-weight of their own, and the
            // later declaration wins. A font with a weight alone sets just this property and
            // inherits its size.
            if (auto weight = ui::valueNamed<ui::Font::Weight>(stringAt(font, "weight")))
                box.css("font-weight", std::to_string(ui::numericWeight(*weight)));
        } else if (&kind == &ui::modifiers::lineLimit) {
            auto lines = numberAt(m, "lines");
            if (!lines)
                return;
            // Zero and negative limits are drawn as one line too.
            if (*lines <= 1) {
                box.classes.push_back("ll1");
            } else {
                box.classes.push_back("lln");
                // The cap is applied before the conversion, because turning a double too large for
                // int into one is undefined. The fraction is dropped, so 2.7 gives 2.
                box.css("--ll", std::to_string(int(std::min(*lines, 1000.0))));
            }
        } else if (&kind == &ui::modifiers::monospacedDigit) {
            box.css("font-variant-numeric", "tabular-nums");
        } else if (&kind == &ui::modifiers::foregroundStyle) {
            const auto* style = m.if_contains("style");
            if (!style)
                return;
            if (auto* so = style->if_object(); so && so->contains("hierarchical")) {
                const char* mix = hierarchicalMix(stringAt(*so, "hierarchical"));
                // Inside the color property, currentColor means the inherited colour, so nested
                // levels multiply: secondary within secondary keeps 60% of 60%, which is 36%.
                box.css("color", std::string("color-mix(in srgb, currentColor ") + mix + ", transparent)");
            } else if (auto colour = cssColour(*style); !colour.empty()) {
                box.css("color", colour);
            }
        }
    }

    void wrapper(Box& box, const ui::ModifierKind& kind, const json::object& m)
    {
        if (&kind == &ui::modifiers::padding) {
            // Wrapping comes first so that the padding lands on the new box, outside everything
            // applied so far.
            box = wrap(box, "pad");
            auto length = numberAt(m, "length");
            std::string value = px(length ? *length : 16);
            // Only the edges named in the array receive the length; entries that are not strings
            // or name no edge are passed over.
            if (auto* edges = arrayAt(m, "edges"))
                for (const auto& e : *edges)
                    if (auto* s = e.if_string())
                        if (const char* property = paddingProperty(*s))
                            box.css(property, value);
        } else if (&kind == &ui::modifiers::fixedFrame || &kind == &ui::modifiers::flexibleFrame) {
            frame(box, m, &kind == &ui::modifiers::fixedFrame);
        } else if (&kind == &ui::modifiers::background) {
            box = wrap(box, "bg");
            const json::object& shape = objectAt(m, "shape");
            if (auto* fill = m.if_contains("fill"))
                if (auto colour = cssColour(*fill); !colour.empty())
                    box.css("background-color", colour);
            // The oversized capsule radius is scaled down by CSS until the ends are round,
            // whatever the box's size. A rounded rectangle takes cornerRadius from the shape's
            // args, then from the shape itself, and otherwise uses 8. Any other shape keeps square
            // corners.
            std::string_view shapeKind = stringAt(shape, "kind");
            if (shapeKind == "Capsule")
                box.css("border-radius", "9999px");
            else if (shapeKind == "RoundedRectangle")
                box.css("border-radius",
                    px(numberAt(objectAt(shape, "args"), "cornerRadius")
                            .value_or(numberAt(shape, "cornerRadius").value_or(8))));
        }
    }

    void frame(Box& box, const json::object& m, bool fixed)
    {
        box = wrap(box, "frame");
        auto [justify, items] = flexAlignment(
            ui::valueNamed<ui::Alignment>(stringAt(m, "alignment")).value_or(ui::Alignment::center));
        box.css("justify-content", std::string(justify));
        box.css("align-items", std::string(items));
        // A fixed frame sets just the dimensions it is given; a missing width or height gets no
        // property here.
        if (fixed) {
            box.classes.push_back("fixed");
            if (auto w = numberAt(m, "width"))
                box.css("width", px(*w));
            if (auto h = numberAt(m, "height"))
                box.css("height", px(*h));
            return;
        }
        box.classes.push_back("flexible");
        // Returns true only for the string "infinity", in which case no property is written and
        // the caller adds a fill class. A maxWidth of 200 writes max-width:200px and returns
        // false; a missing or unreadable bound writes nothing.
        auto bound = [&](std::string_view key, const char* property) {
            auto* v = m.if_contains(key);
            if (!v)
                return false;
            if (auto* s = v->if_string(); s && *s == "infinity")
                return true;
            if (auto n = numberAt(m, key))
                box.css(property, px(*n));
            return false;
        };
        // The result is ignored for the minimums, so "infinity" has no effect there.
        bound("minWidth", "min-width");
        if (bound("maxWidth", "max-width"))
            box.classes.push_back("fill-width");
        bound("minHeight", "min-height");
        if (bound("maxHeight", "max-height"))
            box.classes.push_back("fill-height");
    }
};

} // namespace

// The notes work in both directions: afterFirstRow must be set before the call and is emptied once
// a stack takes it, while the icon and the colours are read afterwards. A tree that is not an
// object gives an empty string.
std::string renderTree(const json::value& tree, RenderNotes& notes)
{
    return Renderer(notes).node(tree);
}

const std::string& surfaceStyleSheet()
{
    // Built from the asset on the first call and kept until the program ends, so callers may hold
    // on to the reference.
    static const std::string css(assets::surfaceCss);
    return css;
}

} // namespace platform::surface
