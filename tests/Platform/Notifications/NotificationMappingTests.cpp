// From presentation trees to a desktop notification: tables of cases for
// the progress forms, markup and hyperlinks, actions and icons.

#include "Notifications/NotificationMapping.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

using namespace platform::notifications;
namespace json = boost::json;

namespace {

json::value node(std::string kind, json::object args, json::array children = {})
{
    return json::object {{"kind", kind}, {"args", std::move(args)}, {"children", std::move(children)},
        {"modifiers", json::array {}}};
}
json::value text(std::string t)
{
    return node("Text", {{"text", t}});
}
json::value symbol(std::string name)
{
    return node("Image", {{"systemName", name}});
}
json::value row(json::array children)
{
    return node("HStack", {{"spacing", 6}}, std::move(children));
}
json::value link(std::string url, json::value label)
{
    return node("Link", {{"destination", url}}, {label});
}
json::value action(std::string title, std::string url)
{
    return link(url, node("Label", {{"title", title}, {"systemImage", "stop.fill"}}));
}

// The shape the widget extension draws: a title row, lines in a ForEach
// (linked or not, with or without a tag), an action row; the compact sides.
json::value presentations(std::string trail, json::value widgetURL = "quenlark://open",
    json::value mark = symbol("hammer"), json::array lines = {}, json::array actions = {})
{
    json::value lockScreen = node("VStack", {{"alignment", "leading"}},
        {row({symbol("hammer"), text("Building Quenlark")}), node("ForEach", {{"identity", "value"}}, lines),
            row({node("ForEach", {}, actions)})});
    json::object island {
        {"compactLeading", mark}, {"compactTrailing", text(trail)}, {"widgetURL", widgetURL}};
    return json::object {{"lockScreen", lockScreen}, {"dynamicIsland", island}};
}

TEST(NotificationMapping, ProgressFromTheTrail)
{
    const struct {
        const char* trail;
        std::optional<int> value;
    } cases[] = {
        {"64%", 64}, {"0%", 0}, {"100%", 100}, {"101%", std::nullopt}, {"-5%", std::nullopt}, {"3/4", 75},
        {"1/3", 33}, // rounded down: never 100 before the end
        {"199/200", 99}, {"4/4", 100}, {"0/7", 0}, {"5/4", std::nullopt}, // numerator above the denominator
        {"3/0", std::nullopt}, {"3/-4", std::nullopt}, {"-1/4", std::nullopt}, {"2m", std::nullopt},
        {"64 %", std::nullopt}, {" 3/4", std::nullopt}, {"3/4/5", std::nullopt}, {"1.5/3", std::nullopt},
        {"%", std::nullopt}, {"/4", std::nullopt}, {"", std::nullopt},
        {"99999999999/99999999999", std::nullopt}, // too long to be a count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trail);
        auto value = progressValue(c.trail);
        EXPECT_EQ(value ? std::optional<int>(*value) : std::nullopt, c.value);
    }
}

TEST(NotificationMapping, ReadsHeadingLinesActionsMarkAndTrail)
{
    auto view = readPresentations(presentations("3/7", "quenlark://open", symbol("hammer"),
        {link("quenlark://file/1", row({symbol("doc"), text("main.cpp"), text("C++")})),
            row({symbol("clock"), text("no tag")})},
        {action("Stop", "quenlark://stop"), action("Log", "quenlark://log")}));
    EXPECT_EQ(view.heading, "Building Quenlark");
    ASSERT_EQ(view.lines.size(), 2u);
    EXPECT_EQ(view.lines[0], (ViewLine {{"main.cpp", "C++"}, "quenlark://file/1"}));
    EXPECT_EQ(view.lines[1], (ViewLine {{"no tag"}, std::nullopt}));
    EXPECT_EQ(
        view.actions, (std::vector<ViewAction> {{"Stop", "quenlark://stop"}, {"Log", "quenlark://log"}}));
    EXPECT_EQ(view.mark.symbol, "hammer");
    EXPECT_EQ(view.trail, "3/7");
    EXPECT_EQ(view.widgetURL, "quenlark://open");
}

TEST(NotificationMapping, AnythingOfAnotherShapeReadsAsEmpty)
{
    for (const char* text : {"null", "[]", R"({"lockScreen": 3, "dynamicIsland": []})",
             R"({"lockScreen": {"kind": "VStack", "children": [{"kind": 5}]}})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(readPresentations(json::parse(text)), ActivityView {});
    }
}

TEST(NotificationMapping, BodyFollowsTheDaemonsCapabilities)
{
    const json::array lines {
        link("https://example.com/?a=1&b=2", row({text("a <b>bold</b> & co"), text("<i>")})),
        row({text("plain"), text("")})};
    const struct {
        const char* name;
        Capabilities capabilities;
        const char* trail;
        const char* body;
    } cases[] = {
        {"plain text as written", {}, "2m", "a <b>bold</b> & co  <i>\nplain\n2m"},
        {"hyperlinks without markup stay plain", {false, true, false}, "2m",
            "a <b>bold</b> & co  <i>\nplain\n2m"},
        {"markup: every text escaped, no link", {true, false, false}, "<2m>",
            "a &lt;b&gt;bold&lt;/b&gt; &amp; co  &lt;i&gt;\nplain\n&lt;2m&gt;"},
        {"markup and hyperlinks: the line with a URL links", {true, true, false}, "2m",
            "<a href=\"https://example.com/?a=1&amp;b=2\">a &lt;b&gt;bold&lt;/b&gt; &amp; co  &lt;i&gt;</a>\n"
            "plain\n2m"},
        {"a progress trail is left to the value hint", {}, "3/4", "a <b>bold</b> & co  <i>\nplain"},
        {"an empty trail adds no line", {}, "", "a <b>bold</b> & co  <i>\nplain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = readPresentations(presentations(c.trail, nullptr, symbol("hammer"), lines));
        EXPECT_EQ(bodyText(view, c.capabilities), c.body);
    }
}

TEST(NotificationMapping, ALinkThatDoesNotParseIsNoHyperlink)
{
    auto view =
        readPresentations(presentations("", nullptr, symbol("x"), {link("not a url", row({text("t")}))}));
    EXPECT_EQ(bodyText(view, {true, true, false}), "t");
}

TEST(NotificationMapping, ActionsOnlyWhereTheDaemonHasThem)
{
    const json::array actions {action("Stop", "quenlark://stop"), action("Broken", "::not a url"),
        action("Log & <more>", "quenlark://log")};
    const struct {
        const char* name;
        Capabilities capabilities;
        json::value widgetURL;
        std::vector<NotificationAction> expected;
    } cases[] = {
        {"no actions capability", {}, "quenlark://open", {}},
        {"default first, then each action whose URL parses", {false, false, true}, "quenlark://open",
            {{"default", "Open", "quenlark://open"}, {"action-0", "Stop", "quenlark://stop"},
                {"action-1", "Log & <more>", "quenlark://log"}}},
        {"no widget URL, no default", {false, false, true}, nullptr,
            {{"action-0", "Stop", "quenlark://stop"}, {"action-1", "Log & <more>", "quenlark://log"}}},
        {"a widget URL that does not parse, no default", {false, false, true}, "two words",
            {{"action-0", "Stop", "quenlark://stop"}, {"action-1", "Log & <more>", "quenlark://log"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = readPresentations(presentations("2m", c.widgetURL, symbol("hammer"), {}, actions));
        EXPECT_EQ(notificationFor(view, "Quenlark", std::nullopt, c.capabilities, {}).actions, c.expected);
    }
}

TEST(NotificationMapping, IconFromTheMark)
{
    auto names = [](std::string_view s) -> std::optional<std::string> {
        if (s == "hammer")
            return "build-symbolic";
        return std::nullopt;
    };
    auto icon = [](std::string path, std::string name) {
        return node("Image", {{"icon", json::object {{"path", path}, {"name", name}}}});
    };
    const struct {
        const char* name;
        json::value mark;
        const char* appIcon;
    } cases[] = {
        {"an application's own icon file", icon("/usr/share/icons/hicolor/48x48/apps/my app.png", "my-app"),
            "file:///usr/share/icons/hicolor/48x48/apps/my%20app.png"},
        {"an application without an icon of its own",
            icon("/opt/share/generic-application.svg", "generic-application"), "application-x-executable"},
        {"a symbol the themes have", symbol("hammer"), "build-symbolic"},
        {"a symbol they do not", symbol("no.such.symbol"), "application-x-executable"},
        {"no mark at all", text("?"), "application-x-executable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = readPresentations(presentations("2m", nullptr, c.mark));
        EXPECT_EQ(appIcon(view.mark, names), c.appIcon);
    }
}

TEST(NotificationMapping, TheWholeNotification)
{
    auto view = readPresentations(presentations("64%", "quenlark://open", symbol("hammer"),
        {row({text("main.cpp"), text("C++")})}, {action("Stop", "quenlark://stop")}));
    auto n = notificationFor(view, appName(R"({"name":"Quenlark"})", "IslandAttributes"),
        appPath(R"({"appPath":"/usr/share/applications/org.example.Quenlark.desktop"})"),
        Capabilities::fromList({"body", "actions", "body-markup"}), {});
    EXPECT_EQ(n.appName, "Quenlark");
    EXPECT_EQ(n.summary, "Building Quenlark"); // the heading as written, never escaped
    EXPECT_EQ(n.body, "main.cpp  C++");
    EXPECT_EQ(n.value, 64);
    EXPECT_EQ(n.desktopEntry, "org.example.Quenlark");
    EXPECT_EQ(n.actions.size(), 2u);
}

TEST(NotificationMapping, DesktopEntriesAndNames)
{
    EXPECT_EQ(desktopEntryId("/usr/share/applications/org.example.App.desktop"), "org.example.App");
    EXPECT_EQ(desktopEntryId("app.desktop"), "app");
    EXPECT_EQ(desktopEntryId("/usr/bin/app"), std::nullopt);
    EXPECT_EQ(desktopEntryId("/x/.desktop"), std::nullopt);
    EXPECT_EQ(desktopEntryId(""), std::nullopt);
    EXPECT_EQ(appName(R"({"name":"Quenlark"})", "T"), "Quenlark");
    EXPECT_EQ(appName(R"({"name":7})", "T"), "T");
    EXPECT_EQ(appName("not json", "T"), "T");
    EXPECT_EQ(appPath(R"({"mode":"build"})"), std::nullopt);
}

} // namespace
