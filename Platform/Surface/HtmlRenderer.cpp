#include "Surface/HtmlRenderer.h"

#include "Surface/HtmlEscape.h"
#include "Surface/IconData.h"
#include "Surface/Symbols.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>

namespace platform::surface {

namespace json = boost::json;

namespace {

// ---- reading the tree, tolerant of anything ---------------------------------

const json::object& emptyObject()
{
    static const json::object empty;
    return empty;
}

const json::object& objectAt(const json::object& o, std::string_view key)
{
    if (auto* v = o.if_contains(key))
        if (auto* inner = v->if_object())
            return *inner;
    return emptyObject();
}

std::string_view stringAt(const json::object& o, std::string_view key)
{
    if (auto* v = o.if_contains(key))
        if (auto* s = v->if_string())
            return *s;
    return {};
}

std::optional<double> numberAt(const json::object& o, std::string_view key)
{
    if (auto* v = o.if_contains(key)) {
        if (v->is_double())
            return v->get_double();
        if (v->is_int64())
            return double(v->get_int64());
        if (v->is_uint64())
            return double(v->get_uint64());
    }
    return std::nullopt;
}

const json::array* arrayAt(const json::object& o, std::string_view key)
{
    if (auto* v = o.if_contains(key))
        return v->if_array();
    return nullptr;
}

// A length in CSS pixels: points map one to one. Only finite numbers in a
// sane range make it into a style.
std::string px(double value)
{
    if (!std::isfinite(value))
        value = 0;
    value = std::clamp(value, -100000.0, 100000.0);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", value);
    std::string s = buf;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
        s.pop_back();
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

struct TextStyle {
    double size;
    double lineHeight;
    int weight;
};

// Our text styles (the platform's metrics are ours to choose here).
const std::vector<std::pair<std::string_view, TextStyle>> textStyles {
    {"largeTitle", {34, 41, 400}},
    {"title", {28, 34, 400}},
    {"title2", {22, 28, 400}},
    {"title3", {20, 25, 400}},
    {"headline", {17, 22, 600}},
    {"body", {17, 22, 400}},
    {"callout", {16, 21, 400}},
    {"subheadline", {15, 20, 400}},
    {"footnote", {13, 18, 400}},
    {"caption", {12, 16, 400}},
    {"caption2", {11, 13, 400}},
};

const std::vector<std::pair<std::string_view, int>> weights {
    {"ultraLight", 100},
    {"thin", 200},
    {"light", 300},
    {"regular", 400},
    {"medium", 500},
    {"semibold", 600},
    {"bold", 700},
    {"heavy", 800},
    {"black", 900},
};

// Frame and region alignments as (justify-content, align-items) of a row box.
const std::vector<std::pair<std::string_view, std::pair<std::string_view, std::string_view>>> alignments {
    {"center", {"center", "center"}},
    {"leading", {"flex-start", "center"}},
    {"trailing", {"flex-end", "center"}},
    {"top", {"center", "flex-start"}},
    {"bottom", {"center", "flex-end"}},
    {"topLeading", {"flex-start", "flex-start"}},
    {"topTrailing", {"flex-end", "flex-start"}},
    {"bottomLeading", {"flex-start", "flex-end"}},
    {"bottomTrailing", {"flex-end", "flex-end"}},
};

} // namespace

std::string cssColour(const json::value& colour)
{
    auto* o = colour.if_object();
    if (!o)
        return {};
    auto* name = lookup(colourNames, stringAt(*o, "color"));
    if (!name)
        return {};
    std::string base = "var(--c-" + std::string(*name) + ")";
    if (auto opacity = numberAt(*o, "opacity")) {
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
    std::vector<std::pair<std::string, std::string>> style; // property, value
    std::vector<std::pair<std::string, std::string>> attributes; // name, raw value (escaped on output)
    std::string inner; // HTML
    std::set<std::string> environment; // environment modifiers set on this box

    void css(std::string property, std::string value)
    {
        style.emplace_back(std::move(property), std::move(value));
    }

    std::string html() const
    {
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

Box wrap(const Box& inside, std::string cls)
{
    Box outer;
    outer.classes.push_back(std::move(cls));
    outer.inner = inside.html();
    return outer;
}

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
        if (depth > 64) // a tree this deep is broken; draw nothing rather than overflow
            return {};
        Box box = core(*o, depth);
        if (auto* modifiers = arrayAt(*o, "modifiers"))
            for (const auto& m : *modifiers)
                if (auto* mo = m.if_object())
                    apply(box, *mo);
        return box.html();
    }

private:
    RenderNotes& notes_;

    std::string children(const json::object& o, int depth)
    {
        std::string out;
        if (auto* kids = arrayAt(o, "children"))
            for (const auto& kid : *kids) {
                // A ForEach without modifiers has no box of its own: its
                // elements are children of the enclosing stack.
                auto* ko = kid.if_object();
                if (ko && stringAt(*ko, "kind") == "ForEach" &&
                    (!arrayAt(*ko, "modifiers") || arrayAt(*ko, "modifiers")->empty()))
                    out += children(*ko, depth + 1);
                else
                    out += node(kid, depth + 1);
            }
        return out;
    }

    Box core(const json::object& o, int depth)
    {
        std::string_view kind = stringAt(o, "kind");
        const json::object& args = objectAt(o, "args");
        Box box;
        if (kind == "VStack" || kind == "HStack") {
            bool vertical = kind == "VStack";
            box.classes = {vertical ? "vstack" : "hstack"};
            std::string_view alignment = stringAt(args, "alignment");
            static const std::vector<std::pair<std::string_view, std::string_view>> stackAlign {
                {"leading", "flex-start"},
                {"center", "center"},
                {"trailing", "flex-end"},
                {"top", "flex-start"},
                {"bottom", "flex-end"},
                {"firstTextBaseline", "first baseline"},
                {"lastTextBaseline", "last baseline"},
            };
            auto* align = lookup(stackAlign, alignment);
            box.css("align-items", std::string(align ? *align : "center"));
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
            notes_.linkDestinations.push_back(destination);
            box.tag = "a";
            box.classes = {"tw-link"};
            box.attributes = {
                {"role", "link"}, {"tabindex", "0"}, {"data-url", destination}, {"title", destination}};
            box.inner = children(o, depth);
        } else if (kind == "Label") {
            box.tag = "span";
            box.classes = {"lbl"};
            box.inner = symbolHtml(stringAt(args, "systemImage")) + "<span class=\"t\">" +
                escapeHtml(stringAt(args, "title")) + "</span>";
        } else if (kind == "Capsule") {
            box.classes = {"capsule"};
        } else if (kind == "ForEach") {
            box.classes = {"group"};
            box.inner = children(o, depth);
        } else if (kind == "DynamicIslandExpandedRegion") {
            box.classes = {"region"};
            std::string_view position = stringAt(args, "position");
            if (position == "leading" || position == "trailing" || position == "center" ||
                position == "bottom")
                box.attributes = {{"data-position", std::string(position)}};
            box.inner = children(o, depth);
        } else {
            // A kind this renderer does not know: say so visibly, keep its content.
            box.classes = {"unknown-kind"};
            box.attributes = {{"data-kind", std::string(kind)}};
            box.inner = "<span class=\"unknown-name\">" + escapeHtml(kind) + "</span>" + children(o, depth);
        }
        return box;
    }

    Box image(const json::object& args)
    {
        Box box;
        box.tag = "span";
        if (auto* v = args.if_contains("systemName"); v && v->is_string()) {
            box.classes = {"image"};
            box.inner = symbolHtml(v->get_string());
            return box;
        }
        const json::object& icon = objectAt(args, "icon");
        std::string path(stringAt(icon, "path"));
        std::string name(stringAt(icon, "name"));
        box.classes = {"image", "icon"};
        if (auto uri = iconDataUri(path))
            box.inner = "<img alt=\"" + escapeHtml(name) + "\" src=\"" + escapeHtml(*uri) + "\">";
        else
            box.inner = "<span class=\"icon-missing\" title=\"" + escapeHtml(name) + "\">" +
                escapeHtml(name) + "</span>";
        return box;
    }

    // An environment modifier styles the outermost box so far, unless an
    // inner modifier of the same kind already did (the inner one wins).
    bool claim(Box& box, const std::string& what) { return box.environment.insert(what).second; }

    void apply(Box& box, const json::object& m)
    {
        std::string_view kind = stringAt(m, "kind");
        if (kind == "font") {
            if (!claim(box, "font"))
                return;
            const json::object& font = objectAt(m, "font");
            if (auto size = numberAt(font, "size")) {
                box.css("font-size", px(*size));
                box.css("line-height", "1.2");
                box.css("font-weight", "400");
            } else if (auto* style = lookup(textStyles, stringAt(font, "style"))) {
                box.css("font-size", px(style->size));
                box.css("line-height", px(style->lineHeight));
                box.css("font-weight", std::to_string(style->weight));
            }
            if (auto* weight = lookup(weights, stringAt(font, "weight")))
                box.css("font-weight", std::to_string(*weight));
        } else if (kind == "lineLimit") {
            if (!claim(box, "lineLimit"))
                return;
            auto lines = numberAt(m, "lines");
            if (!lines)
                return;
            if (*lines <= 1) {
                box.classes.push_back("ll1");
            } else {
                box.classes.push_back("lln");
                box.css("--ll", std::to_string(int(std::min(*lines, 1000.0))));
            }
        } else if (kind == "monospacedDigit") {
            if (claim(box, "monospacedDigit"))
                box.css("font-variant-numeric", "tabular-nums");
        } else if (kind == "foregroundStyle") {
            if (!claim(box, "foregroundStyle"))
                return;
            const auto* style = m.if_contains("style");
            if (!style)
                return;
            if (auto* so = style->if_object(); so && so->contains("hierarchical")) {
                std::string_view level = stringAt(*so, "hierarchical");
                const char* mix = level == "secondary" ? "60%"
                    : level == "tertiary"              ? "40%"
                    : level == "quaternary"            ? "25%"
                                                       : "100%";
                box.css("color", std::string("color-mix(in srgb, currentColor ") + mix + ", transparent)");
            } else if (auto colour = cssColour(*style); !colour.empty()) {
                box.css("color", colour);
            }
        } else if (kind == "padding") {
            box = wrap(box, "pad");
            auto length = numberAt(m, "length");
            std::string value = px(length ? *length : 16);
            if (auto* edges = arrayAt(m, "edges"))
                for (const auto& e : *edges)
                    if (auto* s = e.if_string()) {
                        static const std::vector<std::pair<std::string_view, std::string_view>> sides {
                            {"top", "padding-top"}, {"bottom", "padding-bottom"},
                            {"leading", "padding-inline-start"}, {"trailing", "padding-inline-end"}};
                        if (auto* side = lookup(sides, *s))
                            box.css(std::string(*side), value);
                    }
        } else if (kind == "frame") {
            frame(box, m);
        } else if (kind == "background") {
            box = wrap(box, "bg");
            const json::object& shape = objectAt(m, "shape");
            if (auto* fill = m.if_contains("fill"))
                if (auto colour = cssColour(*fill); !colour.empty())
                    box.css("background-color", colour);
            std::string_view shapeKind = stringAt(shape, "kind");
            if (shapeKind == "Capsule")
                box.css("border-radius", "9999px");
            else if (shapeKind == "RoundedRectangle")
                box.css("border-radius",
                    px(numberAt(objectAt(shape, "args"), "cornerRadius")
                            .value_or(numberAt(shape, "cornerRadius").value_or(8))));
        } else if (kind == "resizable") {
            box.classes.push_back("resizable");
        } else if (kind == "activityBackgroundTint") {
            if (auto* c = m.if_contains("color"))
                notes_.backgroundTint = cssColour(*c);
        } else if (kind == "activitySystemActionForegroundColor") {
            if (auto* c = m.if_contains("color"))
                notes_.actionForeground = cssColour(*c);
        } else {
            box.attributes.emplace_back("data-unknown-modifier", std::string(kind));
        }
    }

    void frame(Box& box, const json::object& m)
    {
        box = wrap(box, "frame");
        auto* align = lookup(alignments, stringAt(m, "alignment"));
        auto [justify, items] =
            align ? *align : std::pair<std::string_view, std::string_view> {"center", "center"};
        box.css("justify-content", std::string(justify));
        box.css("align-items", std::string(items));
        bool fixed = m.contains("width") || m.contains("height");
        if (fixed) {
            box.classes.push_back("fixed");
            if (auto w = numberAt(m, "width"))
                box.css("width", px(*w));
            if (auto h = numberAt(m, "height"))
                box.css("height", px(*h));
            return;
        }
        box.classes.push_back("flexible");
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
        bound("minWidth", "min-width");
        if (bound("maxWidth", "max-width"))
            box.classes.push_back("fill-width");
        bound("minHeight", "min-height");
        if (bound("maxHeight", "max-height"))
            box.classes.push_back("fill-height");
    }
};

std::string treeOrEmpty(const json::object& o, std::string_view key, RenderNotes& notes)
{
    if (auto* v = o.if_contains(key))
        return Renderer(notes).node(*v);
    return {};
}

} // namespace

std::string renderTree(const json::value& tree, RenderNotes& notes)
{
    return Renderer(notes).node(tree);
}

RenderedPresentations renderPresentations(const json::value& envelope)
{
    RenderedPresentations out;
    auto* o = envelope.if_object();
    if (!o) {
        out.error = "the widget extension's answer is not a JSON object";
        return out;
    }
    if (auto* error = o->if_contains("error")) {
        out.error = error->is_string() ? std::string(error->get_string()) : json::serialize(*error);
        return out;
    }
    if (!o->contains("lockScreen") || !o->contains("dynamicIsland")) {
        out.error = "the widget extension's answer has no presentations";
        return out;
    }

    RenderNotes lock;
    std::string content = treeOrEmpty(*o, "lockScreen", lock);
    std::string cardStyle;
    if (!lock.backgroundTint.empty())
        cardStyle += "background-color:" + lock.backgroundTint + ";";
    if (!lock.actionForeground.empty())
        cardStyle += "--action-fg:" + lock.actionForeground + ";";
    out.lockScreen = "<div class=\"lock-screen\"" +
        (cardStyle.empty() ? std::string() : " style=\"" + escapeHtml(cardStyle) + "\"") + ">" + content +
        "</div>";

    const json::object& island = objectAt(*o, "dynamicIsland");
    const json::object& expanded = objectAt(island, "expanded");
    RenderNotes notes;
    std::string islandAttrs;
    std::string islandClass;
    if (auto* keyline = island.if_contains("keylineTint"))
        if (auto colour = cssColour(*keyline); !colour.empty())
            islandAttrs += " style=\"" + escapeHtml("--keyline:" + colour + ";") + "\"";
    if (auto* url = island.if_contains("widgetURL"); url && url->is_string()) {
        std::string destination(url->get_string());
        islandAttrs +=
            " data-url=\"" + escapeHtml(destination) + "\" title=\"" + escapeHtml(destination) + "\"";
        islandClass = " tw-link";
        out.destinations.push_back(destination);
    }
    out.expanded = "<div class=\"island expanded" + islandClass + "\"" + islandAttrs +
        "><div class=\"ex-top\">"
        "<div class=\"ex-leading\">" +
        treeOrEmpty(expanded, "leading", notes) +
        "</div>"
        "<div class=\"ex-center\">" +
        treeOrEmpty(expanded, "center", notes) +
        "</div>"
        "<div class=\"ex-trailing\">" +
        treeOrEmpty(expanded, "trailing", notes) +
        "</div></div>"
        "<div class=\"ex-bottom\">" +
        treeOrEmpty(expanded, "bottom", notes) + "</div></div>";
    out.compact = "<div class=\"island compact" + islandClass + "\"" + islandAttrs +
        "><div class=\"c-leading\">" + treeOrEmpty(island, "compactLeading", notes) +
        "</div><div class=\"c-sensor\"></div><div class=\"c-trailing\">" +
        treeOrEmpty(island, "compactTrailing", notes) + "</div></div>";
    out.minimal = "<div class=\"island minimal" + islandClass + "\"" + islandAttrs + ">" +
        treeOrEmpty(island, "minimal", notes) + "</div>";

    for (auto* list : {&lock.linkDestinations, &notes.linkDestinations})
        for (auto& d : *list)
            if (std::find(out.destinations.begin(), out.destinations.end(), d) == out.destinations.end())
                out.destinations.push_back(d);
    return out;
}

const std::string& surfaceStyleSheet()
{
    static const std::string css = R"CSS(
.appearance-dark {
  --c-blue: #0a84ff; --c-orange: #ff9f0a; --c-green: #30d158; --c-purple: #bf5af2;
  --c-yellow: #ffd60a; --c-gray: #8e8e93; --c-red: #ff453a; --c-pink: #ff375f;
  --c-teal: #40c8e0; --c-mint: #63e6e2; --c-cyan: #64d2ff; --c-indigo: #5e5ce6; --c-brown: #ac8e68;
  --c-white: #ffffff; --c-black: #000000; --c-clear: transparent;
  --c-primary: #ffffff; --c-secondary: rgba(235,235,245,.6);
  --wallpaper: linear-gradient(160deg, #1d2633, #0b0d12 70%); --chrome: #e6e6ea;
}
.appearance-light {
  --c-blue: #007aff; --c-orange: #ff9500; --c-green: #34c759; --c-purple: #af52de;
  --c-yellow: #ffcc00; --c-gray: #8e8e93; --c-red: #ff3b30; --c-pink: #ff2d55;
  --c-teal: #30b0c7; --c-mint: #00c7be; --c-cyan: #32ade6; --c-indigo: #5856d6; --c-brown: #a2845e;
  --c-white: #ffffff; --c-black: #000000; --c-clear: transparent;
  --c-primary: #000000; --c-secondary: rgba(60,60,67,.6);
  --wallpaper: linear-gradient(160deg, #dfe9f5, #f7f3ea 70%); --chrome: #1c1c1e;
}
.tw-root { font-family: system-ui, -apple-system, "Segoe UI", "Cantarell", "Noto Sans", sans-serif;
  font-size: 17px; line-height: 22px; -webkit-font-smoothing: antialiased; }
.tw-root * { box-sizing: border-box; min-width: 0; }
.vstack, .hstack { display: flex; }
.vstack { flex-direction: column; }
.hstack { flex-direction: row; }
/* A stack never grows past the space it is offered. In a row, what is cut to
   one line gives way first; the rest keeps its ideal width, as a tag does. */
.vstack > *, .hstack > *, .pad > *, .bg > *, .frame.flexible > *, .region > *, .tw-link > * { max-width: 100%; }
.hstack > * { flex-shrink: 0; }
.hstack > .ll1, .hstack > :has(.ll1) { flex-shrink: 1; }
.t { display: block; white-space: pre-wrap; overflow-wrap: anywhere; }
.ll1, .ll1 .t { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.lln .t, .t.lln { display: -webkit-box; -webkit-box-orient: vertical; -webkit-line-clamp: var(--ll); overflow: hidden; }
.pad, .bg, .frame { display: flex; }
.frame.fixed { flex: none; }
.frame.fill-width { width: 100%; align-self: stretch; }
.frame.fill-height { height: 100%; }
.image { display: inline-flex; align-items: center; justify-content: center; line-height: 1; }
.sym { display: inline-flex; align-items: center; justify-content: center; }
.sym .glyph { width: 1.1em; height: 1.1em; display: block; }
.sym-unknown { font-size: 0.55em; line-height: 1.1; padding: 0.15em 0.35em; border: 1px dashed currentColor;
  border-radius: 0.4em; opacity: .8; white-space: nowrap; max-width: 9em; overflow: hidden; text-overflow: ellipsis; }
.frame.fixed .sym-unknown { font-size: .5em; text-overflow: clip; max-width: 100%; padding: .1em .15em; }
.icon img { display: block; }
.resizable, .resizable img { width: 100%; height: 100%; }
.resizable img { object-fit: fill; }
.icon-missing { font-size: 9px; line-height: 1.1; border: 1px dashed currentColor; border-radius: 22%;
  display: flex; align-items: center; justify-content: center; width: 100%; height: 100%; overflow: hidden; text-align: center; }
.lbl { display: inline-flex; align-items: center; gap: 0.3em; }
.capsule { border-radius: 9999px; background: currentColor; min-width: 8px; min-height: 8px; flex: 1; }
.group { display: contents; }
.tw-link { color: inherit; text-decoration: none; cursor: pointer; border-radius: 6px; display: block; }
.tw-link:focus-visible { outline: 2px solid var(--c-blue); outline-offset: 2px; }
.unknown-kind { display: inline-flex; gap: 4px; border: 1px dashed var(--c-red); padding: 2px; }
.unknown-name { font: 10px monospace; color: var(--c-red); }
.lock-screen { width: 360px; border-radius: 22px; overflow: hidden; color: #fff; --c-primary: #fff;
  background-color: rgba(128,128,128,.35); box-shadow: 0 6px 24px rgba(0,0,0,.25); }
.lock-screen .tw-link:hover { background: rgba(255,255,255,.06); }
.island { background: #000; color: #fff; --c-primary: #fff; box-shadow: 0 0 0 1px color-mix(in srgb, var(--keyline, transparent) 70%, transparent); }
.island.tw-link { display: flex; border-radius: inherit; }
.island.expanded { width: 370px; border-radius: 42px; padding: 16px 20px 18px; display: flex; flex-direction: column; gap: 6px; }
.ex-top { display: grid; grid-template-columns: auto 1fr auto; align-items: center; gap: 10px; }
.ex-center { display: flex; justify-content: center; overflow: hidden; }
.ex-leading, .ex-trailing { display: flex; align-items: center; }
.ex-bottom { display: flex; }
.region { display: flex; min-width: 0; max-width: 100%; }
.ex-bottom > .region, .ex-center > .region { flex: 1; }
.ex-center > .region { justify-content: center; }
.island.compact { height: 36px; width: 250px; border-radius: 18px; padding: 0 14px; display: flex; align-items: center; justify-content: space-between; }
.c-sensor { flex: 1; }
.c-leading, .c-trailing { display: flex; align-items: center; font-size: 17px; }
.island.minimal { width: 36px; height: 36px; border-radius: 18px; display: flex; align-items: center; justify-content: center; }
.stage { background: var(--wallpaper); color: var(--chrome); padding: 24px; display: flex; flex-wrap: wrap; gap: 28px; align-items: flex-start; }
.stage figure { margin: 0; display: flex; flex-direction: column; gap: 8px; align-items: flex-start; }
.stage figcaption { font: 12px system-ui, sans-serif; opacity: .7; letter-spacing: .02em; }
.extension-error { font: 13px monospace; color: var(--c-red); border: 1px dashed var(--c-red); padding: 8px 10px; border-radius: 8px; white-space: pre-wrap; }
)CSS";
    return css;
}

std::string renderDocument(const json::value& envelope, const std::string& title)
{
    RenderedPresentations p = renderPresentations(envelope);
    std::string stages;
    for (const char* appearance : {"dark", "light"}) {
        stages += std::string("<section class=\"stage appearance-") + appearance + "\" data-appearance=\"" +
            appearance + "\">";
        if (!p.error.empty()) {
            stages += "<div class=\"extension-error\">" + escapeHtml(p.error) + "</div>";
        } else {
            stages += "<figure><figcaption>Lock screen</figcaption>" + p.lockScreen + "</figure>";
            stages += "<figure><figcaption>Dynamic Island, expanded</figcaption>" + p.expanded + "</figure>";
            stages += "<figure><figcaption>Dynamic Island, compact</figcaption>" + p.compact + "</figure>";
            stages += "<figure><figcaption>Dynamic Island, minimal</figcaption>" + p.minimal + "</figure>";
        }
        stages += "</section>";
    }
    // No script at all, and a policy that forbids any, so a page saved from
    // an activity is inert whatever its state held.
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
           "style-src 'unsafe-inline'\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
        escapeHtml(title) + "</title><style>" + surfaceStyleSheet() +
        "body{margin:0;} h1{font:600 15px system-ui,sans-serif;margin:0;padding:14px "
        "24px;background:#111;color:#eee;}"
        "</style></head><body class=\"tw-root\"><h1>" +
        escapeHtml(title) + "</h1>" + stages + "</body></html>\n";
}

} // namespace platform::surface
