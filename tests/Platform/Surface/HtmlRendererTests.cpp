/*
 * Builds small view trees as JSON, renders them to HTML and checks the result, mostly by searching
 * the text for the exact classes, CSS and attributes wanted. Local builders make the nodes and
 * wrap a tree into a whole envelope, which then goes through the fragment, presentations or page
 * renderer. Where escaping matters, a small tag reader lists the elements and attributes the HTML
 * really opens, so a test can compare them with a closed list. The symbol icon finder is state
 * shared by the whole process: it is cleared before the tests run, and the one test that installs
 * a finder must clear it again. Icon tests write their own files into temporary folders, and the
 * XPM test decodes the produced PNG down to single pixels.
 */
#include "Foundation/HtmlEscape.h"
#include "Surface/HtmlRenderer.h"
#include "Surface/IconData.h"
#include "Surface/PresentationPage.h"
#include "Surface/Symbols.h"

#include "tests/Support/TemporaryFolder.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>

namespace json = boost::json;
using namespace platform::surface;

// These tests draw our own glyphs, whatever icon theme the machine has; one
// test below gives a theme of its own.
static const bool ownGlyphsOnly = (setSymbolIconFinder(nullptr), true);

namespace {

// Modifiers come before children here, so a node with children but no modifiers passes an empty
// third argument.
json::value node(
    std::string_view kind, json::object args, json::array modifiers = {}, json::array children = {})
{
    return json::object {{"kind", kind}, {"args", std::move(args)}, {"children", std::move(children)},
        {"modifiers", std::move(modifiers)}};
}

json::value text(std::string_view s, json::array modifiers = {})
{
    return node("Text", {{"text", s}}, std::move(modifiers));
}

// Drops the notes the renderer gathers: callers look at the HTML alone.
std::string render(const json::value& tree)
{
    RenderNotes notes;
    return renderTree(tree, notes);
}

// A presentations envelope whose every tree is `tree`.
json::value envelopeOf(const json::value& tree, json::value widgetURL = nullptr)
{
    // The expanded areas need a region node around the tree, while the compact and minimal places
    // take the tree bare.
    auto region = [&](std::string_view position) {
        return node("DynamicIslandExpandedRegion", {{"position", position}, {"priority", 0}}, {}, {tree});
    };
    // One tree lands in eight places: the lock screen, four expanded regions, two compact sides
    // and the minimal form. Tests that count or collect things from an envelope have to allow for
    // the repeats.
    return json::object {{"lockScreen", tree},
        {"dynamicIsland",
            {{"expanded",
                 {{"leading", region("leading")}, {"trailing", region("trailing")},
                     {"center", region("center")}, {"bottom", region("bottom")}}},
                {"compactLeading", tree}, {"compactTrailing", tree}, {"minimal", tree},
                {"widgetURL", widgetURL}, {"keylineTint", {{"color", "orange"}}}}}};
}

// The elements and attribute names of rendered HTML, read the way an HTML
// parser reads a tag: a name, then name="value" or name='value' pairs.
struct Markup {
    // Sets, so a name that occurs many times is kept once; closing tags add nothing.
    std::set<std::string> tags;
    std::set<std::string> attributes;
    // Once false, the two sets hold only what was read before the break.
    bool wellFormed = true;
};

// Jumps from one '<' to the next and reads each opening tag by hand. It is stricter than a
// browser: attributes need a quoted value, and a slash before the closing '>' of a tag with
// attributes counts as broken, because it is taken for the start of an attribute without '='. The
// renderer's output has to keep to that form for the tests to pass.
Markup markupOf(const std::string& html)
{
    Markup m;
    const auto broken = [&m] {
        m.wellFormed = false;
        return m;
    };
    size_t i = 0;
    while ((i = html.find('<', i)) != std::string::npos) {
        ++i;
        // Closing tags, comments and a doctype have no attributes to check, so the reader skips to
        // their first '>'. For a comment that means any '>' inside it ends the skip.
        if (i < html.size() && (html[i] == '/' || html[i] == '!')) {
            i = html.find('>', i);
            if (i == std::string::npos)
                return broken(); // a closing tag or comment that never ends
            continue;
        }
        // Only a space or '>' ends the name; a tab or line break would become part of it and then
        // miss the list of allowed tags.
        size_t nameEnd = html.find_first_of(" >", i);
        if (nameEnd == std::string::npos)
            return broken(); // a tag that never ends
        m.tags.insert(html.substr(i, nameEnd - i));
        i = nameEnd;
        while (i < html.size() && html[i] != '>') {
            if (html[i] == ' ') {
                ++i;
                continue;
            }
            // The '=' must come before the next '>', or it belongs to later text: in "<a title>"
            // there is none and the tag is broken. The last condition keeps the read of the quote
            // character below inside the string.
            size_t eq = html.find('=', i);
            size_t close = html.find('>', i);
            if (eq == std::string::npos || eq > close || eq + 1 >= html.size())
                return broken();
            m.attributes.insert(html.substr(i, eq - i));
            char quote = html[eq + 1];
            if (quote != '"' && quote != '\'')
                return broken();
            // Searching for the same quote that opened the value lets a '>' or the other kind of
            // quote stand inside it without ending the tag, as in a browser.
            size_t valueEnd = html.find(quote, eq + 2);
            if (valueEnd == std::string::npos)
                return broken(); // the value runs to the end of the text
            // Steps past the closing quote, so every round of the loop moves forward and cannot
            // hang.
            i = valueEnd + 1;
        }
        // Reached by a tag like <a title="x" with no '>': the value closes properly, then the text
        // runs out.
        if (i >= html.size())
            return broken(); // attributes, then the end of the text
    }
    return m;
}

} // namespace

// The reader above must catch broken markup, not hang on it or pass it.
TEST(HtmlRenderer, TheMarkupReaderCatchesBrokenTags)
{
    // Between them these take each way out of the reader: a value without its closing quote, an
    // unquoted value, a name without a value, a tag cut off in its name or after an attribute, and
    // a closing tag or comment without an end.
    for (const char* broken : {"<a title=\"open>x</a>", "<a title='open>x</a>", "<a title=open>",
             "<a title>x</a>", "<span", "<a title=\"x\"", "x</span", "<!-- open"}) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(markupOf(broken).wellFormed);
    }
    // Uses both kinds of quote, a closing tag and a comment, so the sets below also show that the
    // last two add no names.
    const Markup good = markupOf("<div class=\"a\" data-url='b'><span>t</span></div><!-- c -->");
    EXPECT_TRUE(good.wellFormed);
    EXPECT_EQ(good.tags, (std::set<std::string> {"div", "span"}));
    EXPECT_EQ(good.attributes, (std::set<std::string> {"class", "data-url"}));
}

// Texts, symbol names, icon names and URLs from the state end up in text and
// in attribute values; none of them may open an element or an attribute.
TEST(HtmlRenderer, HostileStringsNeverBecomeMarkup)
{
    // The last entry gives its length, 8, because a plain literal would stop at the nul and the
    // byte under test would be lost.
    const std::vector<std::string> hostile = {
        "<script>alert(1)</script>",
        "\"><img src=x onerror=alert(1)>",
        "' onmouseover='alert(1)",
        "</span></div><iframe src=javascript:alert(1)>",
        "&lt;b&gt;already escaped&lt;/b&gt;",
        std::string("nul\0byte", 8),
    };
    for (const auto& s : hostile) {
        SCOPED_TRACE(s);
        json::value link = node("Link", {{"destination", s}}, {}, {text(s)});
        // Puts the string wherever a tree can carry one: link target, text, symbol name, label
        // title and symbol, icon path and name, and finally as the kind of a node, which the
        // renderer cannot know.
        json::value tree = node("VStack", {{"alignment", "leading"}, {"spacing", 6}}, {},
            {link, node("Image", {{"systemName", s}}), node("Label", {{"title", s}, {"systemImage", s}}),
                node("Image", {{"icon", {{"path", "/nonexistent/" + s}, {"name", s}}}}), node(s, {})});
        // The page takes the string in two more places, the widget URL and the document title.
        std::string page = renderDocument(envelopeOf(tree, json::string(s)), s);
        for (const auto& html : {render(tree), page}) {
            EXPECT_EQ(html.find('\0'), std::string::npos);
        }
        // Only the renderer's own elements and attributes appear.
        Markup m = markupOf(render(tree));
        // Checked along with the names, since the reader stops at the first broken tag and would
        // leave later names unseen.
        EXPECT_TRUE(m.wellFormed);
        // Closed lists: when the renderer starts to use a new element or attribute, it has to be
        // added here, after making sure that no string from the state can bring it in.
        const std::set<std::string> tags {"div", "span", "a", "svg", "path", "circle", "img"};
        const std::set<std::string> attributes {"class", "style", "role", "tabindex", "data-url", "title",
            "data-kind", "data-symbol", "aria-label", "aria-hidden", "alt", "src", "viewBox", "fill",
            "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin", "d", "cx", "cy", "r",
            "fill-opacity"};
        for (const auto& tag : m.tags)
            EXPECT_TRUE(tags.count(tag)) << tag;
        for (const auto& attribute : m.attributes)
            EXPECT_TRUE(attributes.count(attribute)) << attribute;
        // The whole page has no script element, whatever the strings held.
        EXPECT_EQ(page.find("<script"), std::string::npos);
        EXPECT_EQ(markupOf(page).tags.count("iframe"), 0u);
    }
}

TEST(HtmlRenderer, LinksCarryTheirURLOnlyAsDataAndNeverAsHref)
{
    // The odd case and the leading blanks must survive: the URL is expected in data-url just as
    // given, apart from escaping.
    for (std::string url : {"javascript:alert(1)", "data:text/html,<script>x</script>",
             "https://example.com/?a=1&b=\"2\"", "  JaVaScRiPt:alert(1)"}) {
        SCOPED_TRACE(url);
        RenderNotes notes;
        std::string html = renderTree(node("Link", {{"destination", url}}, {}, {text("go")}), notes);
        EXPECT_EQ(html.find("href"), std::string::npos);
        EXPECT_NE(html.find("data-url=\"" + platform::escapeHtml(url) + "\""), std::string::npos);
        // Spelled out because the check above builds its expectation with escapeHtml and would
        // still agree if both sides left the quotes alone.
        if (url.find('"') != std::string::npos) {
            EXPECT_NE(html.find("&quot;2&quot;"), std::string::npos);
        }
    }
}

// Each modifier's meaning, as the CSS it must produce.
TEST(HtmlRenderer, ModifiersBecomeTheirCSS)
{
    struct Case {
        const char* name;
        json::object modifier;
        // Pieces that must each occur somewhere in the HTML; their order and whatever stands
        // between them are not checked.
        std::vector<std::string> expected;
    };
    // Several rows pin a conversion: leading and trailing become inline-start and inline-end, an
    // explicit weight replaces the one of the text style, and an opacity of 0.15 is written as
    // 15.00%.
    const std::vector<Case> cases = {
        {"padding on some edges", {{"kind", "padding"}, {"edges", {"leading", "trailing"}}, {"length", 6}},
            {"padding-inline-start:6px;padding-inline-end:6px;"}},
        {"padding on all edges",
            {{"kind", "padding"}, {"edges", {"top", "leading", "bottom", "trailing"}}, {"length", 14}},
            {"padding-top:14px;padding-inline-start:14px;padding-bottom:14px;padding-inline-end:14px;"}},
        {"fixed frame", {{"kind", "frame"}, {"width", 22}, {"height", 22}, {"alignment", "center"}},
            {"class=\"frame fixed\"", "width:22px;height:22px;",
                "justify-content:center;align-items:center;"}},
        {"fixed width only", {{"kind", "frame"}, {"width", 16}, {"height", nullptr}, {"alignment", "center"}},
            {"width:16px;"}},
        {"flexible frame to full width",
            {{"kind", "frame"}, {"minWidth", nullptr}, {"maxWidth", "infinity"}, {"minHeight", nullptr},
                {"maxHeight", nullptr}, {"alignment", "leading"}},
            {"frame flexible fill-width", "justify-content:flex-start;"}},
        {"one line", {{"kind", "lineLimit"}, {"lines", 1}}, {"ll1"}},
        {"text style", {{"kind", "font"}, {"font", {{"style", "headline"}}}},
            {"font-size:17px;line-height:22px;font-weight:600;"}},
        {"text style and weight",
            {{"kind", "font"}, {"font", {{"style", "caption"}, {"weight", "semibold"}}}},
            {"font-size:12px;", "font-weight:600;"}},
        {"system size", {{"kind", "font"}, {"font", {{"size", 17.6}}}}, {"font-size:17.6px;"}},
        {"monospaced digits", {{"kind", "monospacedDigit"}}, {"font-variant-numeric:tabular-nums;"}},
        {"named colour", {{"kind", "foregroundStyle"}, {"style", {{"color", "orange"}}}},
            {"color:var(--c-orange);"}},
        {"secondary style", {{"kind", "foregroundStyle"}, {"style", {{"hierarchical", "secondary"}}}},
            {"color:color-mix(in srgb, currentColor 60%, transparent);"}},
        {"capsule background",
            {{"kind", "background"}, {"shape", {{"kind", "Capsule"}, {"style", "continuous"}}},
                {"fill", {{"color", "white"}, {"opacity", 0.15}}}},
            {"background-color:color-mix(in srgb, var(--c-white) 15.00%, "
             "transparent);border-radius:9999px;"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string html = render(text("x", {c.modifier}));
        for (const auto& e : c.expected)
            EXPECT_NE(html.find(e), std::string::npos) << html;
    }
}

// The first modifier in the list is the innermost. Here that is the caption font, then the
// padding, then the background, and last the headline font around them all.
TEST(HtmlRenderer, ModifiersApplyInsideOutAndInnerEnvironmentWins)
{
    // The tag capsule: paddings inside the background, so the capsule holds them.
    std::string tag = render(text("3/7",
        {json::object {{"kind", "font"}, {"font", {{"style", "caption"}}}},
            json::object {{"kind", "padding"}, {"edges", {"top"}}, {"length", 2}},
            json::object {{"kind", "background"}, {"shape", {{"kind", "Capsule"}}},
                {"fill", {{"color", "white"}, {"opacity", 0.15}}}},
            json::object {{"kind", "font"}, {"font", {{"style", "headline"}}}}}));
    // An outer element opens earlier in the text, so a smaller offset means further out; the
    // comparisons below rest on this.
    auto bg = tag.find("class=\"bg\"");
    auto pad = tag.find("class=\"pad\"");
    auto caption = tag.find("font-size:12px");
    // A missing piece gives npos, the largest offset, which could satisfy a comparison by
    // accident; the test therefore stops here.
    ASSERT_NE(bg, std::string::npos);
    ASSERT_NE(pad, std::string::npos);
    ASSERT_NE(caption, std::string::npos);
    EXPECT_LT(bg, pad);
    EXPECT_LT(pad, caption);
    // The outer headline is on the background box, the inner caption on the
    // text: CSS inheritance then gives the text its own caption, as wanted.
    EXPECT_NE(tag.find("font-size:17px"), std::string::npos);
    // Before the padding box opens, so the headline sits further out than the caption.
    EXPECT_LT(tag.find("font-size:17px"), pad);

    // Two fonts on one box: the inner one stays.
    std::string twice = render(text("x",
        {json::object {{"kind", "font"}, {"font", {{"size", 12.8}}}},
            json::object {{"kind", "font"}, {"font", {{"style", "headline"}}}}}));
    // With no box between them the two sizes would compete on one element, so the outer font is
    // left out altogether.
    EXPECT_NE(twice.find("font-size:12.8px"), std::string::npos);
    EXPECT_EQ(twice.find("font-size:17px"), std::string::npos);
}

TEST(HtmlRenderer, StacksKeepAlignmentSpacingAndForEachElements)
{
    json::value each = node("ForEach", {{"identity", "value"}}, {}, {text("a"), text("b")});
    std::string v =
        render(node("VStack", {{"alignment", "leading"}, {"spacing", 6}}, {}, {text("first"), each}));
    // Class and style are matched as one run, which also fixes the order of the two declarations.
    EXPECT_NE(v.find("class=\"vstack\" style=\"align-items:flex-start;gap:6px;\""), std::string::npos) << v;
    // The ForEach adds its elements to the stack itself, in order.
    EXPECT_EQ(v.find("group"), std::string::npos);
    EXPECT_LT(v.find(">first<"), v.find(">a<"));
    EXPECT_LT(v.find(">a<"), v.find(">b<"));

    // A null spacing stands for the default gap of 8px; the stack above was given 6 and keeps it.
    std::string h = render(node("HStack", {{"alignment", "center"}, {"spacing", nullptr}}));
    EXPECT_NE(h.find("class=\"hstack\" style=\"align-items:center;gap:8px;\""), std::string::npos) << h;
}

// The user's theme first, our own glyph where it has none, and a neutral
// glyph for a name nobody knows; each an image with a human label.
TEST(HtmlRenderer, SymbolsAreThemedIconsGlyphsOrAGenericGlyphWithAHumanLabel)
{
    test_support::TemporaryFolder temporary("surface-symbol");
    auto svg = temporary.write("media-playback-pause-symbolic.svg",
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'><path d='M3 2h3v12H3z'/></svg>");
    // Records every name the finder is asked for, so that repeated lookups show.
    std::vector<std::string> asked;
    setSymbolIconFinder([&](std::string_view iconName) -> std::optional<std::string> {
        asked.emplace_back(iconName);
        if (iconName == "media-playback-pause-symbolic")
            return svg.string();
        return std::nullopt;
    });
    // Rendered twice on purpose: the second result must equal the first without another call to
    // the finder.
    std::string themed = render(node("Image", {{"systemName", "pause.fill"}}));
    std::string again = render(node("Image", {{"systemName", "pause.fill"}}));
    std::string own = render(node("Image", {{"systemName", "checkmark.circle"}}));
    std::string unknown = render(node("Image", {{"systemName", "made.up.symbol"}}));
    // The finder refers to local variables of this test, so it must be gone before they are; later
    // tests also count on our own glyphs.
    setSymbolIconFinder(nullptr);

    EXPECT_NE(themed.find("sym-themed"), std::string::npos);
    // The quote inside url() appears as &#39; because the CSS sits in an HTML attribute.
    EXPECT_NE(themed.find("mask-image:url(&#39;data:image/svg+xml;base64,"), std::string::npos) << themed;
    EXPECT_NE(themed.find("aria-label=\"Pause\""), std::string::npos);
    EXPECT_EQ(themed, again);
    // Counts this one name only, as the other symbols may have been looked up too.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "media-playback-pause-symbolic"), 1) << "looked up once";

    EXPECT_NE(own.find("<svg"), std::string::npos);
    EXPECT_EQ(own.find("sym-themed"), std::string::npos);
    EXPECT_EQ(own.find("aria-label=\"checkmark.circle\""), std::string::npos) << "a human label";

    // With no better label to offer, the raw name goes to aria-label, but never into the visible
    // text.
    EXPECT_NE(unknown.find("sym-unknown"), std::string::npos);
    EXPECT_NE(unknown.find("<svg"), std::string::npos);
    EXPECT_NE(unknown.find("aria-label=\"made.up.symbol\""), std::string::npos);
    EXPECT_EQ(unknown.find(">made.up.symbol<"), std::string::npos) << "never the name in tiny type";

    // An action's label: its symbol and its title.
    std::string label = render(node("Label", {{"title", "Open"}, {"systemImage", "arrow.right"}}));
    EXPECT_NE(label.find("<svg"), std::string::npos);
    EXPECT_NE(label.find(">Open<"), std::string::npos);
}

TEST(HtmlRenderer, IconsAreEmbeddedFromTheirFile)
{
    test_support::TemporaryFolder temporary("surface-icon");
    const std::string folder = temporary.path().string();
    std::string png = std::string(folder) + "/app.png";
    std::string svg = std::string(folder) + "/app.svg";
    // The eight signature bytes and "rest" make 12 bytes, which encode to exactly 16 base64
    // characters without padding. The stream is a temporary, so the file is closed and complete
    // when the statement ends.
    std::ofstream(png, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "rest";
    std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg'/>";

    auto icon = [](const std::string& path) {
        return render(node("Image", {{"icon", {{"path", path}, {"name", "app"}}}},
            {json::object {{"kind", "resizable"}},
                json::object {{"kind", "frame"}, {"width", 18}, {"height", 18}}}));
    };
    EXPECT_NE(icon(png).find("src=\"data:image/png;base64,iVBORw0KGgpyZXN0\""), std::string::npos);
    EXPECT_NE(icon(svg).find("src=\"data:image/svg+xml;base64,"), std::string::npos);
    // A file that is not there yields a placeholder instead of an img element.
    std::string missing = icon(std::string(folder) + "/none.png");
    EXPECT_EQ(missing.find("<img"), std::string::npos);
    EXPECT_NE(missing.find("icon-missing"), std::string::npos);
    EXPECT_NE(icon(png).find("width:18px;height:18px;"), std::string::npos);
}

TEST(HtmlRenderer, PresentationsPlaceEachTreeAndOfferTheirURLs)
{
    // The tint is a modifier on the root of the tree, yet it is expected on the lock-screen box
    // that surrounds it, with 0.85 written as 85.00%.
    json::value tree = node("VStack", {{"alignment", "leading"}, {"spacing", 6}},
        {json::object {
            {"kind", "activityBackgroundTint"}, {"color", {{"color", "black"}, {"opacity", 0.85}}}}},
        {node("Link", {{"destination", "https://example.com/line"}}, {}, {text("line")})});
    RenderedPresentations p = renderPresentations(envelopeOf(tree, "tidewatch://island"));
    EXPECT_TRUE(p.error.empty());
    EXPECT_NE(p.lockScreen.find(
                  "class=\"lock-screen\" style=\"background-color:color-mix(in srgb, var(--c-black) 85.00%"),
        std::string::npos)
        << p.lockScreen;
    EXPECT_NE(p.expanded.find("data-url=\"tidewatch://island\""), std::string::npos);
    EXPECT_NE(p.expanded.find("--keyline:var(--c-orange)"), std::string::npos);
    EXPECT_NE(p.compact.find("c-leading"), std::string::npos);
    EXPECT_NE(p.minimal.find("island minimal"), std::string::npos);
    // The widget URL comes first, and the link is listed once although the envelope holds its tree
    // eight times.
    EXPECT_EQ(p.destinations, (std::vector<std::string> {"tidewatch://island", "https://example.com/line"}));

    // No widget URL: the island is not a link.
    RenderedPresentations plain = renderPresentations(envelopeOf(tree));
    EXPECT_EQ(plain.expanded.find("island expanded tw-link"), std::string::npos);
    EXPECT_EQ(plain.destinations, (std::vector<std::string> {"https://example.com/line"}));

    // An error envelope hands its message back unescaped; escaping happens when the page is
    // written, as the next check shows.
    RenderedPresentations failed = renderPresentations(json::object {{"error", "bad <request>"}});
    EXPECT_EQ(failed.error, "bad <request>");
    EXPECT_NE(renderDocument(json::object {{"error", "bad <request>"}}, "t").find("bad &lt;request&gt;"),
        std::string::npos);
}

TEST(HtmlRenderer, DocumentShowsEveryPresentationOnDarkAndLightWithoutScript)
{
    std::string page = renderDocument(envelopeOf(text("hello")), "Activity");
    EXPECT_NE(page.find("data-appearance=\"dark\""), std::string::npos);
    EXPECT_NE(page.find("data-appearance=\"light\""), std::string::npos);
    for (const char* caption :
        {"Lock screen", "Dynamic Island, expanded", "Dynamic Island, compact", "Dynamic Island, minimal"}) {
        // Each caption must turn up at least twice, once for either appearance.
        size_t first = page.find(caption);
        ASSERT_NE(first, std::string::npos) << caption;
        EXPECT_NE(page.find(caption, first + 1), std::string::npos) << caption << " only once";
    }
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("Content-Security-Policy"), std::string::npos);
}

TEST(HtmlRenderer, ToleratesTreesThatAreNotWellFormed)
{
    // In turn: two values that are no objects, an object without a kind, children that are a
    // number, and a text, a modifier and a length of the wrong type.
    for (const char* bad : {"null", "42", "{}", "{\"kind\":\"VStack\",\"children\":7}",
             "{\"kind\":\"Text\",\"args\":{\"text\":5},\"modifiers\":[1,{\"kind\":\"padding\",\"length\":"
             "\"x\"}]}"}) {
        SCOPED_TRACE(bad);
        EXPECT_NO_THROW(render(json::parse(bad)));
        EXPECT_NO_THROW(renderPresentations(json::parse(bad)));
    }
}

// Built as a value, since the JSON parser stops far sooner: the renderer
// must hold on its own whatever kind each level is.
TEST(HtmlRenderer, DeepTreesAreCutOffInsteadOfOverflowingTheStack)
{
    // ForEach is among them because it adds its elements to the parent stack rather than a box of
    // its own, so its depth has to be limited as well.
    for (const char* kind : {"ForEach", "VStack", "Link"}) {
        SCOPED_TRACE(kind);
        // Built from the innermost node outwards; each round moves the tree into a new parent
        // instead of copying it.
        json::value tree = json::object {{"kind", "Text"}, {"args", {{"text", "bottom"}}}};
        for (int i = 0; i < 30000; ++i)
            tree = json::object {{"kind", kind}, {"children", json::array {std::move(tree)}}};
        tree = json::object {{"kind", "VStack"}, {"children", json::array {std::move(tree)}}};
        std::string html;
        // The macro sees only fatal test failures; a real stack overflow would end the whole test
        // program.
        ASSERT_NO_FATAL_FAILURE(html = render(tree));
        // The text lies below 30000 levels, so its absence shows that the tree was cut. The cut is
        // not an error, as the last check confirms.
        EXPECT_EQ(html.find("bottom"), std::string::npos);
        RenderedPresentations p = renderPresentations(envelopeOf(tree));
        EXPECT_TRUE(p.error.empty()) << p.error;
    }
}

namespace {

// Gathers six bits a character and emits a byte whenever eight are there: "iV" gives 12 bits, of
// which the upper eight are 0x89 and four wait for the next character.
std::string unbase64(std::string_view text)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        auto at = alphabet.find(c);
        // The padding sign '=' is not in the alphabet, so it ends the decoding here.
        if (at == std::string::npos)
            break;
        // Old bits are never cleared: they shift out of the unsigned value, and the mask below
        // keeps just the byte wanted.
        value = value << 6 | unsigned(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((value >> bits) & 0xFF);
        }
    }
    return out;
}

// Reads four bytes, highest first, as PNG stores its numbers. The caller makes sure that at + 3 is
// inside the string.
std::uint32_t be32(const std::string& s, size_t at)
{
    // Through unsigned char, since a plain char may be signed and 0xFF would then spread ones over
    // the higher bytes.
    return std::uint32_t((unsigned char)s[at]) << 24 | std::uint32_t((unsigned char)s[at + 1]) << 16 |
        std::uint32_t((unsigned char)s[at + 2]) << 8 | std::uint32_t((unsigned char)s[at + 3]);
}

} // namespace

// Browsers do not draw XPM, which the workspace hands out for older
// programs: the surface turns it into a PNG with the same pixels.
TEST(HtmlRenderer, XpmIconsBecomePngWithTheirPixels)
{
    test_support::TemporaryFolder temporary("surface-xpm");
    const std::string folder = temporary.path().string();
    std::string xpm = std::string(folder) + "/app.xpm";
    // The header "3 2 3 1" means 3 wide, 2 high, 3 colours and 1 character a pixel. The colours
    // cover a transparent one, one with 8 bits a channel and one with 16.
    std::ofstream(xpm) << "/* XPM */\nstatic char *app[] = {\n\"3 2 3 1\",\n\". c None\",\n\"r c #FF0000\",\n"
                          "\"g c #0000ffff0000\",\n\"r.g\",\n\"ggr\"};\n";
    // Announces two rows but holds one.
    std::string shortOfRows = std::string(folder) + "/short.xpm";
    std::ofstream(shortOfRows)
        << "/* XPM */\nstatic char *app[] = {\n\"3 2 1 1\",\n\". c #000000\",\n\"...\"};\n";
    std::string badColour = std::string(folder) + "/colour.xpm";
    std::ofstream(badColour)
        << "/* XPM */\nstatic char *app[] = {\n\"1 1 1 1\",\n\". c #GGGGGG\",\n\".\"};\n";

    auto uri = platform::surface::iconDataUri(xpm);
    ASSERT_TRUE(uri);
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(uri->starts_with(prefix));
    std::string png = unbase64(std::string_view(*uri).substr(prefix.size()));
    // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum 4),
    // so the fixed offsets read below exist.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(be32(png, 8), 13u);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // Eight bits a channel, colour type 6 (RGBA), then the standard compression and filter methods
    // and no interlacing.
    EXPECT_EQ(png.substr(24, 5), std::string("\x08\x06\0\0\0", 5));
    EXPECT_EQ(be32(png, 16), 3u);
    EXPECT_EQ(be32(png, 20), 2u);
    // IDAT: zlib header (2), stored block header (5), then rows of a filter
    // byte and RGBA pixels.
    size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // The block is stored, not compressed, so the pixels can be read straight from the file.
    size_t rows = idat + 4 + 2 + 5;
    // Filter 0 leaves the row's bytes as they are, with no difference to a neighbour to undo.
    EXPECT_EQ(png[rows], '\0');
    EXPECT_EQ(be32(png, rows + 1), 0xFF0000FFu); // r
    EXPECT_EQ(be32(png, rows + 5), 0x00000000u); // None
    EXPECT_EQ(be32(png, rows + 9), 0x00FF00FFu); // 16 bits a channel, high bytes kept
    // A row is 1 + 3 * 4 = 13 bytes, so the second filter byte is at rows + 13 and its first
    // pixel, a 'g', at rows + 14.
    EXPECT_EQ(be32(png, rows + 14), 0x00FF00FFu); // second row, after its filter byte

    EXPECT_FALSE(platform::surface::iconDataUri(shortOfRows));
    EXPECT_TRUE(platform::surface::iconDataUri(badColour)); // drawn grey, not refused
}
