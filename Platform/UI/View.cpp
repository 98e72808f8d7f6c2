#include "UI/View.h"

#include "Foundation/JsonWriter.h"

#include <set>

namespace platform::ui {

namespace {

const char* name(HorizontalAlignment a)
{
    switch (a) {
    case HorizontalAlignment::leading:
        return "leading";
    case HorizontalAlignment::center:
        return "center";
    case HorizontalAlignment::trailing:
        return "trailing";
    }
    return "center";
}

const char* name(VerticalAlignment a)
{
    switch (a) {
    case VerticalAlignment::top:
        return "top";
    case VerticalAlignment::center:
        return "center";
    case VerticalAlignment::bottom:
        return "bottom";
    case VerticalAlignment::firstTextBaseline:
        return "firstTextBaseline";
    case VerticalAlignment::lastTextBaseline:
        return "lastTextBaseline";
    }
    return "center";
}

const char* name(Alignment a)
{
    switch (a) {
    case Alignment::center:
        return "center";
    case Alignment::leading:
        return "leading";
    case Alignment::trailing:
        return "trailing";
    case Alignment::top:
        return "top";
    case Alignment::bottom:
        return "bottom";
    case Alignment::topLeading:
        return "topLeading";
    case Alignment::topTrailing:
        return "topTrailing";
    case Alignment::bottomLeading:
        return "bottomLeading";
    case Alignment::bottomTrailing:
        return "bottomTrailing";
    }
    return "center";
}

const char* name(RoundedCornerStyle s)
{
    return s == RoundedCornerStyle::continuous ? "continuous" : "circular";
}

const char* name(HierarchicalShapeStyle s)
{
    switch (s) {
    case HierarchicalShapeStyle::primary:
        return "primary";
    case HierarchicalShapeStyle::secondary:
        return "secondary";
    case HierarchicalShapeStyle::tertiary:
        return "tertiary";
    case HierarchicalShapeStyle::quaternary:
        return "quaternary";
    }
    return "primary";
}

const char* name(Font::TextStyle s)
{
    using S = Font::TextStyle;
    switch (s) {
    case S::largeTitle:
        return "largeTitle";
    case S::title:
        return "title";
    case S::title2:
        return "title2";
    case S::title3:
        return "title3";
    case S::headline:
        return "headline";
    case S::subheadline:
        return "subheadline";
    case S::body:
        return "body";
    case S::callout:
        return "callout";
    case S::footnote:
        return "footnote";
    case S::caption:
        return "caption";
    case S::caption2:
        return "caption2";
    }
    return "body";
}

const char* name(Font::Weight w)
{
    using W = Font::Weight;
    switch (w) {
    case W::ultraLight:
        return "ultraLight";
    case W::thin:
        return "thin";
    case W::light:
        return "light";
    case W::regular:
        return "regular";
    case W::medium:
        return "medium";
    case W::semibold:
        return "semibold";
    case W::bold:
        return "bold";
    case W::heavy:
        return "heavy";
    case W::black:
        return "black";
    }
    return "regular";
}

json::value orNull(const std::optional<double>& v)
{
    return v ? json::value(*v) : json::value(nullptr);
}

json::value bound(const std::optional<FrameBound>& b)
{
    if (!b)
        return nullptr;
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

json::value Color::toJson() const
{
    json::object o {{"color", name_}};
    if (opacity_)
        o["opacity"] = *opacity_;
    return o;
}

std::optional<Color> Color::fromJson(const json::value& v)
{
    const auto* o = v.if_object();
    if (!o)
        return std::nullopt;
    const auto* n = o->if_contains("color");
    if (!n || !n->is_string())
        return std::nullopt;
    Color c(std::string(n->get_string()));
    if (const auto* op = o->if_contains("opacity")) {
        if (!op->is_number())
            return std::nullopt;
        c.opacity_ = op->to_number<double>();
    }
    return c;
}

Font::Font(TextStyle style)
{
    value_["style"] = name(style);
}

Font Font::system(double size)
{
    Font f;
    f.value_["size"] = size;
    return f;
}

Font Font::weight(Weight weight) const
{
    Font f = *this;
    f.value_["weight"] = name(weight);
    return f;
}

// ---------------------------------------------------------------------------
// Nodes and modifiers

View::View(std::string kind, json::object args, std::vector<View> children)
    : kind_(std::move(kind))
    , args_(std::move(args))
    , children_(std::move(children))
{
}

View View::withModifier(json::object modifier) const
{
    View v = *this;
    v.modifiers_.push_back(std::move(modifier));
    return v;
}

View View::font(const Font& font) const
{
    return withModifier({{"kind", "font"}, {"font", font.toJson()}});
}

View View::lineLimit(int lines) const
{
    return withModifier({{"kind", "lineLimit"}, {"lines", static_cast<double>(lines)}});
}

View View::padding(EdgeSet edges, double length) const
{
    json::array list;
    for (auto [edge, label] : {std::pair {Edge::top, "top"}, std::pair {Edge::leading, "leading"},
             std::pair {Edge::bottom, "bottom"}, std::pair {Edge::trailing, "trailing"}})
        if (edges.bits & edge.bits)
            list.push_back(json::string(label));
    return withModifier({{"kind", "padding"}, {"edges", std::move(list)}, {"length", length}});
}

View View::frame(std::optional<double> width, std::optional<double> height, Alignment alignment) const
{
    return withModifier({{"kind", "frame"}, {"width", orNull(width)}, {"height", orNull(height)},
        {"alignment", name(alignment)}});
}

View View::frame(std::optional<FrameBound> minWidth, std::optional<FrameBound> maxWidth,
    std::optional<FrameBound> minHeight, std::optional<FrameBound> maxHeight, Alignment alignment) const
{
    return withModifier({{"kind", "frame"}, {"minWidth", bound(minWidth)}, {"maxWidth", bound(maxWidth)},
        {"minHeight", bound(minHeight)}, {"maxHeight", bound(maxHeight)}, {"alignment", name(alignment)}});
}

View View::frame(FrameBound maxWidth, Alignment alignment) const
{
    return frame(std::nullopt, maxWidth, std::nullopt, std::nullopt, alignment);
}

View View::foregroundStyle(const Color& color) const
{
    return withModifier({{"kind", "foregroundStyle"}, {"style", color.toJson()}});
}

View View::foregroundStyle(HierarchicalShapeStyle style) const
{
    return withModifier(
        {{"kind", "foregroundStyle"}, {"style", json::object {{"hierarchical", name(style)}}}});
}

View View::background(const Color& fill, Capsule in) const
{
    return withModifier({{"kind", "background"},
        {"shape", json::object {{"kind", "Capsule"}, {"style", name(in.style)}}}, {"fill", fill.toJson()}});
}

View View::monospacedDigit() const
{
    return withModifier({{"kind", "monospacedDigit"}});
}

View View::resizable() const
{
    return withModifier({{"kind", "resizable"},
        {"capInsets", json::object {{"top", 0.0}, {"leading", 0.0}, {"bottom", 0.0}, {"trailing", 0.0}}},
        {"resizingMode", "stretch"}});
}

View View::activityBackgroundTint(const Color& color) const
{
    return withModifier({{"kind", "activityBackgroundTint"}, {"color", color.toJson()}});
}

View View::activitySystemActionForegroundColor(const Color& color) const
{
    return withModifier({{"kind", "activitySystemActionForegroundColor"}, {"color", color.toJson()}});
}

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
    return View(
        "VStack", {{"alignment", name(alignment)}, {"spacing", orNull(spacing)}}, std::move(children));
}

View HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<View> children)
{
    return View(
        "HStack", {{"alignment", name(alignment)}, {"spacing", orNull(spacing)}}, std::move(children));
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
    return View("Image", {{"icon", json::object {{"path", image.path}, {"name", image.name}}}});
}

View Link(const URL& destination, View label)
{
    return View("Link", {{"destination", destination.absoluteString()}}, {std::move(label)});
}

View Label(std::string title, std::string systemImage)
{
    return View("Label", {{"title", std::move(title)}, {"systemImage", std::move(systemImage)}});
}

View CapsuleView(RoundedCornerStyle style)
{
    return View("Capsule", {{"style", name(style)}});
}

// ---------------------------------------------------------------------------
// JSON

json::value View::toJson() const
{
    json::array children;
    for (const auto& c : children_)
        children.push_back(c.toJson());
    json::array modifiers;
    for (const auto& m : modifiers_)
        modifiers.push_back(m);
    return json::object {{"kind", kind_}, {"args", args_}, {"children", std::move(children)},
        {"modifiers", std::move(modifiers)}};
}

std::optional<View> View::fromJson(const json::value& value)
{
    const auto* o = value.if_object();
    if (!o)
        return std::nullopt;
    const auto* kind = o->if_contains("kind");
    const auto* args = o->if_contains("args");
    const auto* children = o->if_contains("children");
    const auto* modifiers = o->if_contains("modifiers");
    if (!kind || !kind->is_string() || !args || !args->is_object() || !children || !children->is_array() ||
        !modifiers || !modifiers->is_array())
        return std::nullopt;
    std::vector<View> nodes;
    for (const auto& c : children->get_array()) {
        auto child = fromJson(c);
        if (!child)
            return std::nullopt;
        nodes.push_back(std::move(*child));
    }
    View v(std::string(kind->get_string()), numbersAsDoubles(*args).get_object(), std::move(nodes));
    for (const auto& m : modifiers->get_array()) {
        const auto* mo = m.if_object();
        if (!mo || !mo->contains("kind") || !mo->at("kind").is_string())
            return std::nullopt;
        v.modifiers_.push_back(numbersAsDoubles(m).get_object());
    }
    return v;
}

json::value numbersAsDoubles(const json::value& v)
{
    switch (v.kind()) {
    case json::kind::int64:
    case json::kind::uint64:
        return v.to_number<double>();
    case json::kind::array: {
        json::array out;
        for (const auto& e : v.get_array())
            out.push_back(numbersAsDoubles(e));
        return out;
    }
    case json::kind::object: {
        json::object out;
        for (const auto& [k, e] : v.get_object())
            out[k] = numbersAsDoubles(e);
        return out;
    }
    default:
        return v;
    }
}

namespace {

// ---------------------------------------------------------------------------
// Outline

// Arguments that carry texts (from the state, or names the platform looks
// up) are quoted; the rest are words of the vocabulary and read better bare.
const std::set<std::string_view> quotedKeys = {
    "text", "systemName", "destination", "title", "systemImage", "path", "name"};

std::string outlineValue(std::string_view key, const json::value& v);

std::string colorText(const json::object& o)
{
    std::string s(
        o.at("color").is_string() ? std::string_view(o.at("color").get_string()) : std::string_view("?"));
    if (const auto* op = o.if_contains("opacity"))
        s += ".opacity(" + outlineValue("", *op) + ")";
    return s;
}

std::string outlineValue(std::string_view key, const json::value& v)
{
    switch (v.kind()) {
    case json::kind::string:
        if (quotedKeys.count(key))
            return jsonText(v);
        return std::string(v.get_string());
    case json::kind::double_:
        return jsonText(v);
    case json::kind::array: {
        std::string s = "[";
        bool first = true;
        for (const auto& e : v.get_array()) {
            if (!first)
                s += ", ";
            first = false;
            s += outlineValue(key, e);
        }
        return s + "]";
    }
    case json::kind::object: {
        const auto& o = v.get_object();
        if (o.contains("color"))
            return colorText(o);
        std::string s;
        if (const auto* k = o.if_contains("kind"); k && k->is_string())
            s = std::string(k->get_string());
        s += "(";
        bool first = true;
        for (const auto& [k, e] : o) {
            if (k == "kind")
                continue;
            if (!first)
                s += ", ";
            first = false;
            s += std::string(k) + ": " + outlineValue(k, e);
        }
        return s + ")";
    }
    default:
        return jsonText(v);
    }
}

std::string argsText(const json::object& args)
{
    std::string s;
    bool first = true;
    for (const auto& [k, e] : args) {
        if (!first)
            s += ", ";
        first = false;
        // Text("...") and Image(systemName: "...") read as they are written.
        if (k == "text")
            s += outlineValue(k, e);
        else
            s += std::string(k) + ": " + outlineValue(k, e);
    }
    return s;
}

std::string modifierText(const json::object& m)
{
    std::string kind(m.at("kind").as_string());
    std::string s = "." + kind + "(";
    if (kind == "font" && m.contains("font") && m.at("font").is_object()) {
        const auto& f = m.at("font").get_object();
        if (const auto* size = f.if_contains("size"))
            s += "system(size: " + outlineValue("", *size) + ")";
        else {
            s += outlineValue("", f.contains("style") ? f.at("style") : json::value("?"));
            if (const auto* w = f.if_contains("weight"))
                s += ", " + outlineValue("", *w);
        }
    } else if (kind == "foregroundStyle" && m.contains("style") && m.at("style").is_object()) {
        const auto& st = m.at("style").get_object();
        if (const auto* h = st.if_contains("hierarchical"))
            s += outlineValue("", *h);
        else
            s += outlineValue("", m.at("style"));
    } else if (kind == "padding" && m.contains("edges") && m.contains("length")) {
        s += outlineValue("", m.at("edges")) + ", " + outlineValue("", m.at("length"));
    } else if (kind == "background" && m.contains("fill") && m.contains("shape")) {
        s += outlineValue("", m.at("fill")) + ", in: " + outlineValue("", m.at("shape"));
    } else if ((kind == "activityBackgroundTint" || kind == "activitySystemActionForegroundColor") &&
        m.contains("color")) {
        s += outlineValue("", m.at("color"));
    } else if (kind == "lineLimit" && m.contains("lines")) {
        s += outlineValue("", m.at("lines"));
    } else {
        bool first = true;
        for (const auto& [k, e] : m) {
            if (k == "kind")
                continue;
            if (!first)
                s += ", ";
            first = false;
            s += std::string(k) + ": " + outlineValue(k, e);
        }
    }
    return s + ")";
}

} // namespace

std::string View::outline(int indent) const
{
    std::string pad(static_cast<std::size_t>(indent), ' ');
    std::string s = pad + kind_;
    if (!args_.empty())
        s += "(" + argsText(args_) + ")";
    s += "\n";
    for (const auto& m : modifiers_)
        s += pad + "  " + modifierText(m) + "\n";
    for (const auto& c : children_)
        s += c.outline(indent + 2);
    return s;
}

} // namespace platform::ui
