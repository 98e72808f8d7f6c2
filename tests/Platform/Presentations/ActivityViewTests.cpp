// What every surface reads from the extension's answer.

#include "Presentations/ActivityView.h"
#include "Trees.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

using namespace platform::presentations;
using namespace trees;

namespace {

TEST(ActivityView, ReadsTitleLinesActionsMarkTrailAndURLs)
{
    // The third line links to the same URL as the widget itself, so one answer checks both that a
    // line keeps its own link and that the list of URLs names a repeated one just once.
    auto answer = presentations("3/7", "quenlark://open", symbol("hammer"),
        {link("quenlark://file/1", row({symbol("doc"), text("main.cpp"), text("C++")})),
            row({symbol("clock"), text("no tag")}), link("quenlark://open", row({text("again")}))},
        {action("Stop", "quenlark://stop"), action("Log", "quenlark://log", "doc.text")});
    auto view = readActivityView(answer);
    EXPECT_EQ(view.title, "Building Quenlark");
    // A row's symbol adds no text to its line, and a row outside any link has no URL, not the
    // widget's.
    EXPECT_EQ(view.lines,
        (std::vector<ViewLine> {{{"main.cpp", "C++"}, "quenlark://file/1"}, {{"no tag"}, std::nullopt},
            {{"again"}, "quenlark://open"}}));
    EXPECT_EQ(view.actions,
        (std::vector<ViewAction> {
            {"Stop", "quenlark://stop", "stop.fill"}, {"Log", "quenlark://log", "doc.text"}}));
    EXPECT_EQ(view.mark, (ViewMark {std::nullopt, std::nullopt, "hammer"}));
    EXPECT_EQ(view.trail, "3/7");
    // 3/7 is 42.86 percent: the fraction is dropped, not rounded up to 43.
    EXPECT_EQ(view.progress, 42);
    EXPECT_EQ(view.widgetURL, "quenlark://open");
    EXPECT_EQ(view.keylineTint, (ViewColour {"orange", 1}));
    // The widget URL first, then every link once, in tree order.
    EXPECT_EQ(view.urls,
        (std::vector<std::string> {"quenlark://open", "quenlark://file/1", "quenlark://stop", "quenlark://log"}));
}

TEST(ActivityView, TheTrailIsEveryTextOfTheTrailingSide)
{
    const struct {
        const char* name;
        json::value trailing;
        const char* trail;
        // Empty when the trail is shown as text but gives no percentage.
        std::optional<int> progress;
    } cases[] = {
        {"one text", text("64%"), "64%", 64},
        {"a number and its unit apart", row({text("12.5"), text("%")}), "12.5 %", 12},
        {"a word beside a number is no progress", row({text("50%"), text("paused")}), "50% paused",
            std::nullopt},
        {"empty texts left out", row({text(""), text("3/4"), text("")}), "3/4", 75},
        {"no text", symbol("hammer"), "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = readActivityView(presentationsTrailing(c.trailing));
        // Texts are joined in tree order with one space, which is why 12.5 and % read as "12.5 %".
        // Empty texts drop out before the join, or 3/4 would carry spaces around it.
        EXPECT_EQ(view.trail, c.trail);
        // 12.5 is cut to 12, while 3/4 divides out to 75.
        EXPECT_EQ(view.progress, c.progress);
    }
}

TEST(ActivityView, TheApplicationComesWithTheAnswer)
{
    auto answer = presentations("2m");
    answer.as_object()["application"] = {
        {"name", "Quenlark"}, {"path", "/usr/share/applications/org.example.Quenlark.desktop"}};
    auto view = readActivityView(answer);
    EXPECT_EQ(view.name, "Quenlark");
    // The id is the file name of the path without its folder and the .desktop suffix.
    EXPECT_EQ(view.desktopEntry, "org.example.Quenlark");

    // A name that is not a string reads as empty, and a path without the .desktop suffix gives no
    // entry.
    answer.as_object()["application"] = {{"name", 7}, {"path", "/usr/bin/quenlark"}};
    view = readActivityView(answer);
    EXPECT_EQ(view.name, "");
    EXPECT_EQ(view.desktopEntry, std::nullopt);

    EXPECT_EQ(desktopEntryId("app.desktop"), "app");
    // Nothing is left once the suffix is taken off, and an empty id counts as none.
    EXPECT_EQ(desktopEntryId("/x/.desktop"), std::nullopt);
    EXPECT_EQ(desktopEntryId(""), std::nullopt);
}

TEST(ActivityView, AnythingOfAnotherShapeReadsAsEmpty)
{
    // Each text is valid JSON, since parse throws on a syntax error; only the types and shapes
    // inside are wrong.
    for (const char* text : {"null", "[]", R"({"lockScreen": 3, "dynamicIsland": []})",
             R"({"lockScreen": {"kind": "VStack", "children": [{"kind": 5}]}, "application": "x"})",
             R"({"dynamicIsland": {"compactTrailing": {"kind": "Text", "args": {"text": 4}},
                 "widgetURL": 3, "keylineTint": {"color": ""}}})"}) {
        SCOPED_TRACE(text);
        // Comparing with a default view catches a stray value in whichever field it lands.
        EXPECT_EQ(readActivityView(boost::json::parse(text)), ActivityView {});
    }
}

TEST(ActivityView, TreesDeeperThanTheBoundAreReadThatFar)
{
    json::value deep = text("64%");
    // Each pass makes the tree so far the only child of a new row, leaving the text 200 rows down.
    for (int i = 0; i < 200; ++i)
        deep = row({deep});
    auto view = readActivityView(presentationsTrailing(deep));
    // This holds for any bound the 200 rows exceed; the exact depth is not fixed here.
    EXPECT_EQ(view.trail, "");
}

TEST(ActivityView, WhyAnAnswerHoldsNoPresentations)
{
    const struct {
        const char* answer;
        // Empty means the answer is usable. That takes both lockScreen and dynamicIsland, though
        // each may be an empty object. An error that is not a string is reported as its compact
        // JSON.
        std::optional<std::string> problem;
    } cases[] = {
        {R"({"error": "missing key at contentState.title"})", "missing key at contentState.title"},
        {R"({"error": {"code": 3}})", R"({"code":3})"},
        {"[1]", "the widget extension's answer is not a JSON object"},
        {R"({"lockScreen": {}})", "the widget extension's answer has no presentations"},
        {R"({"lockScreen": {}, "dynamicIsland": {}})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answerProblem(boost::json::parse(c.answer)), c.problem) << c.answer;
}

} // namespace
