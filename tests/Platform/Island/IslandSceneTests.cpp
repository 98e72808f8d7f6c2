// The island's composition: who shows where, the capsule's width as texts
// change, where a pointer acts, the accessible names, and the pixels of the
// capsule (black, its rim the keyline tint).

#include "tests/Platform/Island/IslandFixture.h"

#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

using namespace platform::island;
using island_test::paint;
using island_test::Picture;
namespace json = boost::json;

namespace {

// The text goes into the JSON unescaped, so it must hold no quotes or stray backslashes.
std::string textTree(const std::string& text)
{
    return R"({"kind":"Text","args":{"text":")" + text + R"("},"modifiers":[{"kind":"monospacedDigit"}]})";
}

// An item as the extension draws one: a mark, a trail, a title, a body with
// one linked line.
IslandItem item(std::string id, double relevance, std::int64_t order, std::string trail = "3/7",
    std::optional<std::string> widgetURL = "quenlark://build")
{
    // Used three times below: in the expanded island's leading region, as compactLeading and as
    // minimal.
    std::string mark =
        R"({"kind":"Image","args":{"systemName":"hammer"},"modifiers":[{"kind":"font","font":{"size":12.8}}]})";
    // A template with two placeholders, P for the position and C for the child. P is found as the
    // first capital P, so no capital P may be put in before it.
    std::string region = R"({"kind":"DynamicIslandExpandedRegion","args":{"position":"P"},"children":[C]})";
    auto regionOf = [&](const char* position, const std::string& child) {
        std::string r = region;
        r.replace(r.find('P'), 1, position);
        // Searches for "C]" but replaces one character, so the bracket that closes the children
        // stays.
        r.replace(r.find("C]"), 1, child);
        return r;
    };
    std::string body = R"({"kind":"VStack","args":{"alignment":"leading","spacing":6},"children":[
        {"kind":"Link","args":{"destination":"https://example.com/log"},"children":[)" +
        textTree("Compiling") + "]}]}";
    // The trail is written twice, in the expanded trailing region and as compactTrailing, so
    // changing it touches both states. A missing widgetURL becomes JSON null, while an empty one
    // stays an empty string; WhereAPointerActs tries both.
    std::string island = R"({"expanded":{"leading":)" + regionOf("leading", mark) + R"(,"trailing":)" +
        regionOf("trailing", textTree(trail)) + R"(,"center":)" +
        regionOf("center", textTree("Building " + id)) + R"(,"bottom":)" + regionOf("bottom", body) +
        R"(},"compactLeading":)" + mark + R"(,"compactTrailing":)" + textTree(trail) + R"(,"minimal":)" +
        mark + R"(,"widgetURL":)" + (widgetURL ? "\"" + *widgetURL + "\"" : std::string("null")) +
        R"(,"keylineTint":{"color":"orange"}})";
    IslandItem i;
    i.activityId = id;
    i.accessibleName = "Quenlark: Building " + id + ", " + trail;
    i.relevanceScore = relevance;
    i.order = order;
    // The parser throws on malformed JSON, so a slip in the templates above fails the test here
    // and not later as an odd layout.
    i.dynamicIsland = json::parse(island).as_object();
    return i;
}

IslandScene sceneOf(std::vector<IslandItem> items)
{
    IslandScene scene(SceneResources::ownGlyphs());
    scene.setItems(std::move(items));
    return scene;
}

// The first target of that kind, at expansion 0 for the compact island and 1 for the expanded one.
// ASSERT macros need a function returning void, so a missing target is recorded as a failure and
// the test goes on with an empty rectangle.
Rect targetRect(const IslandScene& scene, HitKind kind, double expansion = 0)
{
    for (const auto& t : scene.hitTargets({.expansion = expansion}))
        if (t.kind == kind)
            return t.rect;
    ADD_FAILURE() << "no target of kind " << int(kind);
    return {};
}

Point centre(Rect r)
{
    return {r.x + r.width / 2, r.y + r.height / 2};
}

} // namespace

TEST(IslandScene, TheMostRelevantIsCompactTheNextMinimalTheRestOnlyNamed)
{
    // Passed in neither ranked nor reverse order. "urgent" wins by relevance although its order is
    // the lowest; the other three tie at 0, where the highest order, 2, comes first.
    IslandScene scene =
        sceneOf({item("old", 0, 1), item("new", 0, 2), item("urgent", 1, 0), item("oldest", 0, 0)});
    ASSERT_EQ(scene.count(), 4u);
    EXPECT_EQ(scene.primary()->activityId, "urgent");
    EXPECT_EQ(scene.secondary()->activityId, "new") << "equal relevance: the newest";
    // Four activities less the one in the capsule and the one in the circle leave 2 to be named as
    // more.
    EXPECT_EQ(scene.capsuleAccessibleName(), "Quenlark: Building urgent, 3/7, 2 more");
    EXPECT_EQ(scene.minimalAccessibleName(), "Quenlark: Building new, 3/7");

    IslandScene alone = sceneOf({item("only", 0, 0)});
    // With one activity there is no second to show, which is a null pointer and not an empty item.
    EXPECT_EQ(alone.secondary(), nullptr);
    EXPECT_EQ(alone.capsuleAccessibleName(), "Quenlark: Building only, 3/7");
    auto targets = alone.hitTargets({});
    // Just the capsule: no circle, and no links or dismiss control while compact.
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].kind, HitKind::capsule);
    EXPECT_EQ(alone.islandBounds(0), targets[0].rect);

    IslandScene none = sceneOf({});
    EXPECT_TRUE(none.empty());
    // Without activities there is nothing to make room for, so the canvas has no size.
    EXPECT_EQ(none.canvasSize(), (Size {}));
    EXPECT_TRUE(none.hitTargets({}).empty());
}

TEST(IslandScene, TheCapsuleKeepsItsWidthWhileOnlyTheTrailChanges)
{
    IslandScene scene = sceneOf({item("a", 0, 0, "9/10")});
    Rect first = targetRect(scene, HitKind::capsule);
    Size canvas = scene.canvasSize();
    // The trail changes between four and five characters in both directions, starting with growth
    // from 9/10 to 10/10. The comparisons are exact, since even a small change would make the
    // capsule twitch at each update.
    for (const char* trail : {"10/10", "9/10", "1/10", "10/10"}) {
        scene.setItems({item("a", 0, 0, trail)});
        EXPECT_EQ(targetRect(scene, HitKind::capsule), first) << trail;
        EXPECT_EQ(scene.canvasSize(), canvas) << trail;
    }
    // Not even a trail too long for its corner changes the canvas.
    scene.setItems({item("a", 0, 0, "1234567890 of 1234567890 of 1234567890")});
    EXPECT_EQ(scene.canvasSize(), canvas);
    // Back to the short trail, so that the growth checked next does not start from the overlong
    // one.
    scene.setItems({item("a", 0, 0, "9/10")});
    // A much longer trail grows it at once, and a much shorter one brings it back.
    scene.setItems({item("a", 0, 0, "1234567 of 7654321")});
    Rect wide = targetRect(scene, HitKind::capsule);
    EXPECT_GT(wide.width, first.width + 40);
    // Comparing middles shows that the width is added equally on both sides.
    EXPECT_NEAR(wide.x + wide.width / 2, first.x + first.width / 2, 0.01) << "it stays centred";
    scene.setItems({item("a", 0, 0, "9/10")});
    // The same scene took all the updates, so a width left over from an earlier trail would show
    // here.
    EXPECT_EQ(targetRect(scene, HitKind::capsule), first);
}

TEST(IslandScene, WhereAPointerActs)
{
    // a is the more relevant and gets the capsule; b gets the circle.
    IslandScene scene = sceneOf({item("a", 1, 0), item("b", 0, 1)});
    Rect capsule = targetRect(scene, HitKind::capsule);
    Rect circle = targetRect(scene, HitKind::minimal);
    EXPECT_GT(circle.x, capsule.x + capsule.width) << "the circle is beside the capsule";

    // at is in canvas coordinates. An empty kind means that hitAt must find nothing there, and url
    // is what the hit should carry.
    struct Case {
        const char* name;
        Point at;
        double expansion;
        std::optional<HitKind> kind;
        std::optional<std::string> url;
    } cases[] = {
        {"the capsule", centre(capsule), 0, HitKind::capsule, std::nullopt},
        {"the capsule's rounded corner is outside", {capsule.x + 1, capsule.y + 1}, 0, std::nullopt,
            std::nullopt},
        {"the minimal circle", centre(circle), 0, HitKind::minimal, std::nullopt},
        {"above the island", {centre(capsule).x, 0}, 0, std::nullopt, std::nullopt},
        {"far below", {centre(capsule).x, 400}, 1, std::nullopt, std::nullopt},
        {"the dismiss control", centre(targetRect(scene, HitKind::dismiss, 1)), 1, HitKind::dismiss,
            std::nullopt},
        {"the line's link", centre(targetRect(scene, HitKind::link, 1)), 1, HitKind::link,
            "https://example.com/log"},
        {"the rest of the expanded island",
            {targetRect(scene, HitKind::widget, 1).x + 30, targetRect(scene, HitKind::widget, 1).y + 80}, 1,
            HitKind::widget, "quenlark://build"},
        {"the expanded island's rounded corner is outside",
            {scene.islandBounds(1).x + 2, scene.islandBounds(1).y + 2}, 1, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto hit = scene.hitAt(c.at, {.expansion = c.expansion});
        // Ends the test on a mismatch, because the lines below dereference both the hit and the
        // expected kind.
        ASSERT_EQ(hit.has_value(), c.kind.has_value()) << c.name;
        if (!hit)
            continue;
        EXPECT_EQ(hit->kind, *c.kind) << c.name;
        // The capsule, the circle and the dismiss control are expected without an address,
        // although both activities have a widgetURL.
        EXPECT_EQ(hit->url, c.url) << c.name;
        // The circle acts for b; the other targets, expanded ones included, belong to a.
        EXPECT_EQ(hit->activityId, hit->kind == HitKind::minimal ? "b" : "a") << c.name;
    }
    // The widget target is the whole island, with the link and the dismiss control lying on top of
    // it, so hitAt has to prefer those two where they overlap.
    EXPECT_EQ(targetRect(scene, HitKind::widget, 1), scene.islandBounds(1));

    // No address can arrive in two ways, as JSON null or as an empty string, and both must come
    // out as no URL.
    for (std::optional<std::string> none : {std::optional<std::string>(), std::optional<std::string>("")}) {
        IslandScene noURL = sceneOf({item("a", 0, 0, "3/7", none)});
        Rect island = targetRect(noURL, HitKind::widget, 1);
        auto widget = noURL.hitAt({island.x + 30, island.y + 80}, {.expansion = 1});
        ASSERT_TRUE(widget);
        EXPECT_EQ(widget->kind, HitKind::widget) << "still a click on the island, not outside it";
        EXPECT_EQ(widget->url, std::nullopt);
    }
}

TEST(IslandScene, ABroughtForwardActivityStaysUntilAnotherBecomesTheMostRelevant)
{
    IslandScene scene = sceneOf({item("a", 1, 0), item("b", 0, 1)});
    // An unknown id is refused, and the order stays as it was.
    EXPECT_FALSE(scene.bringForward("nobody"));
    ASSERT_TRUE(scene.bringForward("b"));
    EXPECT_EQ(scene.primary()->activityId, "b");
    EXPECT_EQ(scene.secondary()->activityId, "a");
    // The same ranking with new trails: a still has the higher relevance, yet b stays in front
    // because the most relevant activity has not changed.
    scene.setItems({item("a", 1, 0, "4/7"), item("b", 0, 1, "5/7")});
    EXPECT_EQ(scene.primary()->activityId, "b") << "an update keeps the user's choice";
    // c, with relevance 5, replaces a at the top of the ranking, and that ends the choice of b.
    scene.setItems({item("a", 1, 0), item("b", 0, 1), item("c", 5, 2)});
    EXPECT_EQ(scene.primary()->activityId, "c");
}

TEST(IslandScene, TheCapsuleIsBlackItsRimTheKeylineTint)
{
    IslandScene scene = sceneOf({item("a", 0, 0)});
    Size canvas = scene.canvasSize();
    // At scale 2 the same canvas is painted on twice as many pixels each way.
    for (double scale : {1.0, 2.0}) {
        Picture p = paint(int(canvas.width * scale), int(canvas.height * scale), [&](cairo_t* cr) {
            cairo_scale(cr, scale, scale);
            scene.draw(cr, {.scale = scale});
        });
        Rect c = scene.islandBounds(0);
        // Bounds are in points and the picture is in pixels, so positions are scaled before they
        // are cut to whole numbers.
        auto px = [&](double x, double y) { return p.at(int(x * scale), int(y * scale)); };
        // The middle lies between the mark and the trail, so neither of them can colour the
        // sample.
        auto inside = px(c.x + c.width / 2, c.y + c.height / 2);
        EXPECT_EQ(inside.a, 255);
        EXPECT_LT(inside.r + inside.g + inside.b, 10) << "black between the sides";
        // Half a point below the top edge falls within the rim at both scales: with the edge at
        // 10, that is row 10 at scale 1 and row 21 at scale 2.
        auto rim = px(c.x + c.width / 2, c.y + 0.5);
        // The tint is orange, about 255, 159, 10. The limits are loose because the rim's pixels
        // may be blended with the black beside them.
        EXPECT_GT(rim.r, 200) << scale;
        EXPECT_GT(rim.g, 100) << scale;
        EXPECT_LT(rim.b, 80) << scale;
        EXPECT_EQ(px(c.x - 4, c.y + c.height / 2).a, 0) << "transparent around it";
        // The canvas already has room for the expanded island, so while compact the space below
        // the capsule has to stay empty.
        EXPECT_EQ(px(c.x + c.width / 2, c.y + c.height + 10).a, 0) << "nothing expanded below it";
    }
    // Expanded, the island covers what compact was transparent.
    Picture expanded =
        paint(int(canvas.width), int(canvas.height), [&](cairo_t* cr) { scene.draw(cr, {.expansion = 1}); });
    Rect e = scene.islandBounds(1);
    // Sampled 40 in from the left and 10 up from the bottom, away from the rounded corner, where
    // the island must be fully opaque.
    EXPECT_EQ(expanded.at(int(e.x + 40), int(e.y + e.height - 10)).a, 255);
    EXPECT_GT(e.height, scene.islandBounds(0).height * 2);
    // canvasSize() takes no expansion, so one canvas serves both states and must hold the expanded
    // island, whose edges would otherwise be cut off.
    EXPECT_LE(e.y + e.height, canvas.height);
    EXPECT_LE(e.x + e.width, canvas.width);
}
