// The cairo renderer of view trees: layout (sizes, line limits, rows that
// are too narrow, modifiers in order), links as regions, what it cannot
// draw, and what reaches the pixels.

#include "tests/Platform/Island/IslandFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

using namespace platform::island;
using island_test::paint;
using island_test::Picture;
using island_test::tree;

namespace {

// Every tree laid out here gets the resources of ownGlyphs(); the test that needs a theme's icons
// calls layOutTree itself. The default proposal bounds neither side, so without one the size is
// the tree's ideal size.
LaidOutTree layOut(std::string_view json, Size proposal = {unbounded, unbounded})
{
    return layOutTree(tree(json), proposal, SceneResources::ownGlyphs());
}

// Both arguments are spliced in raw, not escaped. s must already be valid inside a JSON string:
// "first\\nsecond" in C++ becomes the JSON escape \n, a line break, while a bare quote would end
// the string early. modifiers is a comma-separated list of objects without brackets, and may be
// empty. The array must stay the last member, because WrappersAddTheirBoxesInOrder finds its end
// by the last ']'.
std::string text(std::string_view s, std::string_view modifiers = "")
{
    return R"({"kind":"Text","args":{"text":")" + std::string(s) + R"("},"modifiers":[)" +
        std::string(modifiers) + "]}";
}

constexpr std::string_view lineLimit1 = R"({"kind":"lineLimit","lines":1})";
// On one line this must be wider than 120 and 150 points, or the narrow proposals below would cut
// nothing, and it needs spaces to wrap at.
const std::string longText = "Compiling every one of the plug-ins for three platforms at once";

} // namespace

TEST(IslandRenderer, LineLimitCutsALongTextWhereUnlimitedTextWraps)
{
    // The unit of the heights below, measured so that no font metric is written into the test.
    double oneLine = layOut(text("x")).size().height;
    LaidOutTree cut = layOut(text(longText, lineLimit1), {120, unbounded});
    // The same text and proposal without the limit, so that the limit alone explains the
    // difference in height.
    LaidOutTree wrapped = layOut(text(longText), {120, unbounded});
    EXPECT_LE(cut.size().width, 120);
    EXPECT_DOUBLE_EQ(cut.size().height, oneLine);
    // More than two lines high, so the text needs at least three at this width and the limit of
    // two below really cuts something.
    EXPECT_GT(wrapped.size().height, 2 * oneLine);
    // No width is proposed here, so the limit has to act on the hard line break alone.
    EXPECT_DOUBLE_EQ(layOut(text("first\\nsecond", lineLimit1)).size().height, oneLine);
    // The cut text is narrower than both words on one line, so the second line is dropped and not
    // joined to the first.
    EXPECT_LT(
        layOut(text("first\\nsecond", lineLimit1)).size().width, layOut(text("first second")).size().width);
    LaidOutTree two = layOut(text(longText, R"({"kind":"lineLimit","lines":2})"), {120, unbounded});
    // A point of tolerance, since two lines laid out together need not be exactly twice as high as
    // one alone.
    EXPECT_NEAR(two.size().height, 2 * oneLine, 1);
    EXPECT_GT(layOut(text(longText)).size().width, 120) << "unbounded, a text takes its whole width";
}

TEST(IslandRenderer, ATooNarrowRowCutsItsTextAndKeepsItsImage)
{
    // The image's frame takes 16 and the spacing 6, so a row of 150 leaves its text 150 - 16 - 6 =
    // 128 points.
    std::string row = R"({"kind":"HStack","args":{"alignment":"center","spacing":6},"children":[
        {"kind":"Image","args":{"systemName":"doc"},"modifiers":[{"kind":"frame","width":16,"height":null,"alignment":"center"}]},
        )" +
        text(longText, lineLimit1) + "]}";
    LaidOutTree ideal = layOut(row);
    LaidOutTree narrow = layOut(row, {150, unbounded});
    EXPECT_NEAR(narrow.size().width, 150, 0.5);
    // Guards the test itself: if the row fitted into 150 anyway, nothing would have been cut.
    EXPECT_GT(ideal.size().width, 150);
    // The image keeps its 16 points: the text starts where it did.
    LaidOutTree justImage = layOut(
        R"({"kind":"Image","args":{"systemName":"doc"},"modifiers":[{"kind":"frame","width":16,"height":null,"alignment":"center"}]})");
    // The fixed width decides, whatever the image inside measures; the null height leaves that
    // side to the image.
    EXPECT_DOUBLE_EQ(justImage.size().width, 16);
    EXPECT_EQ(narrow.text(), longText) << "the text is cut when drawn, not changed";
}

TEST(IslandRenderer, WrappersAddTheirBoxesInOrder)
{
    const std::string tag = text("42s", R"({"kind":"font","font":{"style":"caption","weight":"semibold"}})");
    // The expected sizes are sums on this one, so each case checks what its modifiers add and not
    // how large the font is.
    Size bare = layOut(tag).size();
    // modifiers is a list without brackets, applied after the tag's own font. The order counts: a
    // 40 by 20 frame with padding 3 after it is 40 + 2 * 3 = 46 by 26, while the frame applied
    // last would keep the result at 40 by 20.
    struct Case {
        const char* name;
        std::string modifiers;
        Size proposal;
        Size expected;
    } cases[] = {
        {"padding on two edges, then two others",
            R"({"kind":"padding","edges":["leading","trailing"],"length":6},{"kind":"padding","edges":["top","bottom"],"length":2})",
            {unbounded, unbounded}, {bare.width + 12, bare.height + 4}},
        {"padding without edges is all four", R"({"kind":"padding","length":5})", {unbounded, unbounded},
            {bare.width + 10, bare.height + 10}},
        {"a fixed frame", R"({"kind":"frame","width":80,"height":30,"alignment":"leading"})",
            {unbounded, unbounded}, {80, 30}},
        {"a fixed width leaves the height free",
            R"({"kind":"frame","width":80,"height":null,"alignment":"center"})", {unbounded, unbounded},
            {80, bare.height}},
        {"a frame to infinity fills the proposal",
            R"({"kind":"frame","minWidth":null,"maxWidth":"infinity","minHeight":null,"maxHeight":null,"alignment":"leading"})",
            {300, unbounded}, {300, bare.height}},
        {"a frame to infinity, unbounded, is its content",
            R"({"kind":"frame","minWidth":null,"maxWidth":"infinity","minHeight":null,"maxHeight":null,"alignment":"leading"})",
            {unbounded, unbounded}, bare},
        {"padding outside a fixed frame",
            R"({"kind":"frame","width":40,"height":20,"alignment":"center"},{"kind":"padding","length":3})",
            {unbounded, unbounded}, {46, 26}},
        {"a background takes its view's size",
            R"({"kind":"padding","length":4},{"kind":"background","shape":{"kind":"Capsule","style":"continuous"},"fill":{"color":"white","opacity":0.15}})",
            {unbounded, unbounded}, {bare.width + 8, bare.height + 8}},
    };
    for (const auto& c : cases) {
        std::string json = tag;
        // The last ']' closes the tag's modifiers array, so the case's modifiers go in after the
        // font. The leading comma is valid because the array already holds that font; with an
        // empty array it would break the JSON.
        json.insert(json.rfind(']'), "," + c.modifiers);
        Size s = layOut(json, c.proposal).size();
        EXPECT_NEAR(s.width, c.expected.width, 0.01) << c.name;
        EXPECT_NEAR(s.height, c.expected.height, 0.01) << c.name;
    }
}

TEST(IslandRenderer, StacksSpaceAndForEachModifiersReachEachElement)
{
    double h = layOut(text("a")).size().height;
    LaidOutTree column =
        layOut(R"({"kind":"VStack","args":{"alignment":"leading","spacing":6},"children":[)" + text("a") +
            "," + text("b") + "," + text("c") + "]}");
    // Three lines and the two gaps between them, 2 * 6 = 12; there is no gap before the first
    // child or after the last.
    EXPECT_NEAR(column.size().height, 3 * h + 12, 0.01);
    // The padding is written on the ForEach, but has to wrap each element. Two elements with 10
    // above and below give 2 * (h + 20); one padding around the pair would give 2 * h + 20.
    LaidOutTree each = layOut(R"({"kind":"VStack","args":{"alignment":"leading","spacing":0},"children":[
        {"kind":"ForEach","args":{"identity":"value"},"children":[)" +
        text("a") + "," + text("b") + R"(],"modifiers":[{"kind":"padding","length":10}]}]})");
    EXPECT_NEAR(each.size().height, 2 * (h + 20), 0.01);
    // The texts come in tree order, joined by a single space.
    EXPECT_EQ(each.text(), "a b");
}

TEST(IslandRenderer, LinksAreRegionsWithTheirDestinationAndTexts)
{
    // The padding is a modifier of the Label, inside the Link, so it must widen the link's region.
    // Title and address are spliced in unescaped.
    auto action = [](const char* title, const char* url) {
        return std::string(R"({"kind":"Link","args":{"destination":")") + url +
            R"("},"children":[{"kind":"Label","args":{"title":")" + title +
            R"(","systemImage":"pause.fill"},"modifiers":[{"kind":"padding","edges":["leading","trailing"],"length":8}]}]})";
    };
    // Three rows: a link around an image and two texts, a row without a link, and a row whose two
    // links come from a ForEach.
    LaidOutTree body = layOut(R"({"kind":"VStack","args":{"alignment":"leading","spacing":6},"children":[
        {"kind":"Link","args":{"destination":"https://example.com/log"},"children":[
            {"kind":"HStack","args":{"spacing":6},"children":[{"kind":"Image","args":{"systemName":"doc"}},)" +
            text("Compiling") + "," + text("42s") + R"(]}]},
        {"kind":"HStack","args":{"spacing":6},"children":[)" +
            text("not a link") + R"(]},
        {"kind":"HStack","args":{"spacing":6},"children":[{"kind":"ForEach","args":{},"children":[)" +
            action("Pause", "quenlark://pause") + "," + action("Open", "quenlark://open") + "]}]}]}",
        {360, unbounded});
    const auto& links = body.links();
    // An assertion that ends the test, as the lines below index the vector. The plain row must add
    // no region.
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].url, "https://example.com/log");
    // The label joins the texts inside the link with a space; the image adds nothing to it.
    EXPECT_EQ(links[0].label, "Compiling 42s");
    EXPECT_EQ(links[1].url, "quenlark://pause");
    EXPECT_EQ(links[1].label, "Pause");
    EXPECT_EQ(links[2].label, "Open");
    // The plain row lies between the line's link and the actions, and the
    // actions sit side by side.
    double plainTop = links[0].rect.y + links[0].rect.height;
    // One gap of 6 would put the actions exactly at plainTop + 6. Lying further down shows that
    // the plain row and its own gap are in between.
    EXPECT_GT(links[1].rect.y, plainTop + 6);
    EXPECT_EQ(links[1].rect.y, links[2].rect.y);
    // The row's spacing of 6 applies between the elements of the ForEach, as if they were the
    // row's own children.
    EXPECT_NEAR(links[2].rect.x, links[1].rect.x + links[1].rect.width + 6, 0.01);
    // The two paddings of 8 make 16 by themselves; anything beyond that is the label.
    EXPECT_GT(links[1].rect.width, 16) << "the padding is part of the link";

    // An empty destination yields no region to click, yet the content is laid out as usual.
    LaidOutTree nowhere =
        layOut(R"({"kind":"Link","args":{"destination":""},"children":[)" + text("label") + "]}");
    EXPECT_TRUE(nowhere.links().empty());
    EXPECT_EQ(nowhere.text(), "label");
}

TEST(IslandRenderer, WhatItCannotDrawIsListedAndItsContentDrawn)
{
    // Three things it does not know at three levels: a kind, a modifier given twice, and a font
    // style.
    LaidOutTree t = layOut(R"({"kind":"ZStack","children":[)" +
        text("inside", R"({"kind":"blur","radius":3},{"kind":"blur","radius":4})") + R"(,
        {"kind":"Text","args":{"text":"styled"},"modifiers":[{"kind":"font","font":{"style":"jumbo"}}]}]})");
    EXPECT_EQ(t.text(), "inside styled");
    // The comparison is exact, so order and repetition count: the outer kind comes before what its
    // children report, and blur is listed once although it occurs twice.
    EXPECT_EQ(
        t.unsupported(), (std::vector<std::string> {"kind ZStack", "modifier blur", "font style jumbo"}));
    // The counterpart: a tree of known parts must report nothing, or the list would be of no use.
    EXPECT_TRUE(layOut(text("plain", lineLimit1)).unsupported().empty());
    // The mode is a plain stretch and a single inset is not zero, so that inset alone has to cause
    // the report.
    EXPECT_EQ(
        layOut(
            R"({"kind":"Image","args":{"icon":{"path":"/x.png"}},"modifiers":[{"kind":"resizable","capInsets":{"top":4,"leading":0,"bottom":0,"trailing":0},"resizingMode":"stretch"}]})")
            .unsupported(),
        (std::vector<std::string> {"resizable with cap insets or tiling (drawn stretched)"}));
}

TEST(IslandRenderer, BrokenTreesDrawLessAndNeverFail)
{
    // 200 nested stacks around one text, well formed but deeper than the renderer goes.
    std::string deep = text("bottom");
    for (int i = 0; i < 200; ++i)
        deep = R"({"kind":"VStack","children":[)" + deep + "]}";
    // Each input is valid JSON, so it gets past parsing and reaches the layout: no object at all,
    // members of the wrong type, a negative width, a huge height, and the deep tree.
    for (std::string json :
        {std::string("null"), std::string("3"), std::string(R"({"kind":5,"args":[]})"),
            std::string(
                R"({"kind":"Text","args":{"text":7},"modifiers":[{"kind":"padding","length":"x"},{"kind":"frame","width":-5,"height":1e300}]})"),
            deep}) {
        LaidOutTree t = layOut(json, {200, unbounded});
        // Neither NaN nor infinity may come out, even with the height left unbounded. The message
        // is cut to 60 characters because the deep tree's JSON runs to thousands.
        EXPECT_TRUE(std::isfinite(t.size().width) && std::isfinite(t.size().height)) << json.substr(0, 60);
        // Nothing is compared here; the step passes if drawing such a tree returns at all.
        paint(10, 10, [&](cairo_t* cr) { t.draw(cr, {0, 0}); });
    }
    EXPECT_EQ(layOut(deep).text(), "") << "below the depth bound nothing is drawn";
}

TEST(IslandRenderer, ColoursOfTheFormat)
{
    // expected is empty where the JSON is no colour: an unknown name, or a bare string instead of
    // an object. Components run from 0 to 1, so 0x9f is 159 / 255, about 0.62, and an opacity of 7
    // is clamped to 1.
    struct Case {
        const char* json;
        std::optional<Colour> expected;
    } cases[] = {
        {R"({"color":"orange"})", Colour {1, 0x9f / 255.0, 0x0a / 255.0, 1}},
        {R"({"color":"white","opacity":0.15})", Colour {1, 1, 1, 0.15}},
        {R"({"color":"gray"})", Colour {0x8e / 255.0, 0x8e / 255.0, 0x93 / 255.0, 1}},
        {R"({"color":"grey"})", std::nullopt},
        {R"({"color":"white","opacity":7})", Colour {1, 1, 1, 1}},
        {R"("blue")", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colourOf(tree(c.json)), c.expected) << c.json;
}

TEST(IslandRenderer, ForegroundsAndBackgroundsReachThePixels)
{
    // Glyph edges are antialiased and only partly opaque, so the ink's own colour and opacity are
    // read where alpha is highest. Of equal pixels the first one found is kept.
    auto strongest = [](const Picture& p) {
        island_test::Pixel best;
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x)
                if (p.at(x, y).a > best.a)
                    best = p.at(x, y);
        return best;
    };
    // The type is this large so that the strokes of an M cover at least one pixel completely;
    // small type might never reach an alpha of 255.
    LaidOutTree orange = layOut(text("MMM",
        R"({"kind":"font","font":{"size":40}},{"kind":"foregroundStyle","style":{"color":"orange"}})"));
    auto o = strongest(paint(120, 60, [&](cairo_t* cr) { orange.draw(cr, {0, 0}); }));
    EXPECT_EQ(o.a, 255);
    EXPECT_NEAR(o.r, 255, 3);
    EXPECT_NEAR(o.g, 0x9f, 3);
    EXPECT_NEAR(o.b, 0x0a, 3);

    LaidOutTree secondary = layOut(text("MMM",
        R"({"kind":"font","font":{"size":40}},{"kind":"foregroundStyle","style":{"hierarchical":"secondary"}})"));
    // Secondary is the foreground at 60 percent: 0.6 * 255 = 153.
    EXPECT_NEAR(strongest(paint(120, 60, [&](cairo_t* cr) { secondary.draw(cr, {0, 0}); })).a, 153, 3);

    // An empty tag still draws its capsule, white at 0.15.
    LaidOutTree tag = layOut(text("",
        R"({"kind":"padding","edges":["leading","trailing"],"length":6},{"kind":"padding","edges":["top","bottom"],"length":2},{"kind":"background","shape":{"kind":"Capsule","style":"continuous"},"fill":{"color":"white","opacity":0.15}})"));
    // The two paddings of 6 give 12 even where the text has no width, so there is a capsule to
    // sample in the middle.
    ASSERT_GE(tag.size().width, 12);
    auto centre = paint(40, 40, [&](cairo_t* cr) {
        tag.draw(cr, {0, 0});
    }).at(int(tag.size().width / 2), int(tag.size().height / 2));
    // 0.15 * 255 is 38.25. Red is still 255 at this alpha, so the fixture hands out colours that
    // are not multiplied by alpha, unlike cairo's own surfaces.
    EXPECT_NEAR(centre.a, 38, 2);
    EXPECT_EQ(centre.r, 255);
}

TEST(IslandRenderer, ImagesFromFilesFillTheirFrameUntinted)
{
    // The orange style is there to be ignored: an image from a file keeps its own colours, unlike
    // the symbols in the next test.
    std::string icon = std::string(R"({"kind":"Image","args":{"icon":{"path":")") + ISLAND_FIXTURES +
        R"(/icons/hicolor/scalable/apps/org.example.Quenlark.svg","name":"org.example.Quenlark"}},"modifiers":[
        {"kind":"resizable"},{"kind":"frame","width":22,"height":22,"alignment":"center"},
        {"kind":"foregroundStyle","style":{"color":"orange"}}]})";
    LaidOutTree t = layOut(icon);
    EXPECT_EQ(t.size(), (Size {22, 22}));
    // The layout stays 22 points wide while the surface grows to 44 pixels at scale 2. Sample
    // points are therefore scaled as well: point (4, 11) is pixel (8, 22).
    for (double scale : {1.0, 2.0}) {
        Picture p = paint(int(22 * scale), int(22 * scale), [&](cairo_t* cr) {
            cairo_scale(cr, scale, scale);
            t.draw(cr, {0, 0}, 1, scale);
        });
        // The icon's own green at its edge, its white disc in the middle.
        auto edge = p.at(int(4 * scale), int(11 * scale));
        EXPECT_EQ(edge.a, 255) << scale;
        EXPECT_NEAR(edge.g, 0x9e, 8) << scale;
        // The check that tells tinted from untinted: the orange would bring red close to 255.
        EXPECT_NEAR(edge.r, 0x2f, 8) << scale;
        EXPECT_GT(p.at(int(8 * scale), int(8 * scale)).a, 0) << scale;
    }
}

TEST(IslandRenderer, SymbolsAreTheThemesIconWhereItHasOneTintedAsMasks)
{
    // Not const yet, because findIcon is set afterwards; the layout receives it as a pointer to
    // const.
    auto themed = std::make_shared<SceneResources>();
    // Answers to a single theme name, so the square appears only if pause.fill is looked up under
    // exactly that name. Any other name counts as missing from the theme.
    themed->findIcon = [](std::string_view iconName, int) -> std::optional<std::string> {
        if (iconName == "media-playback-pause-symbolic")
            return std::string(ISLAND_FIXTURES) + "/symbols/square-symbolic.svg";
        return std::nullopt;
    };
    std::string symbol = R"({"kind":"Image","args":{"systemName":"pause.fill"},"modifiers":[
        {"kind":"font","font":{"size":32}},{"kind":"foregroundStyle","style":{"color":"orange"}}]})";
    // filled says whether the pixel in the middle is covered: the square covers it, while the two
    // bars leave their gap there.
    for (auto [name, resources, filled] :
        {std::tuple {"the theme's square", std::shared_ptr<const SceneResources>(themed), true},
            std::tuple {"our own two bars", SceneResources::ownGlyphs(), false}}) {
        LaidOutTree t = layOutTree(tree(symbol), {unbounded, unbounded}, resources);
        // Type of size 32 gives a 40 by 40 box from either source, so a theme's icon cannot shift
        // the layout around it.
        EXPECT_EQ(t.size(), (Size {40, 40})) << "a symbol is as large as its type's line";
        Picture p = paint(40, 40, [&](cairo_t* cr) { t.draw(cr, {0, 0}); });
        auto middle = p.at(20, 20);
        EXPECT_EQ(middle.a > 200, filled) << name;
        if (filled) {
            EXPECT_NEAR(middle.r, 255, 3) << "tinted, not the icon's own grey";
            EXPECT_NEAR(middle.g, 0x9f, 3);
        }
    }
}
