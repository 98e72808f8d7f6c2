// From what the presentations show to a desktop notification: tables of
// cases for markup and hyperlinks, actions and icons.

#include "Notifications/NotificationMapping.h"
#include "tests/Platform/Presentations/Trees.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

using namespace platform::notifications;
namespace json = boost::json;

namespace {

using namespace trees;
using platform::presentations::readActivityView;

// Each case runs the same two lines and varies only the capabilities and the trail. The texts of
// one line are joined by two spaces, the lines by a newline, and the trail comes last as a line of
// its own.
TEST(NotificationMapping, BodyFollowsTheDaemonsCapabilities)
{
    // The first line has ampersands and angle brackets in its text and an ampersand in its URL, so
    // a missed or doubled escape shows in either place. The second ends in an empty text, which
    // must add no separator: the body has "plain", not "plain" and two spaces.
    const json::array lines {
        link("https://example.com/?a=1&b=2", row({text("a <b>bold</b> & co"), text("<i>")})),
        row({text("plain"), text("")})};
    const struct {
        const char* name;
        // The flags stand in the order markup, hyperlinks, actions; {} leaves them all off.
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
        // A daemon that passes over the value hint still shows the progress.
        {"a progress trail stays beside the value hint", {}, "3/4", "a <b>bold</b> & co  <i>\nplain\n3/4"},
        {"an empty trail adds no line", {}, "", "a <b>bold</b> & co  <i>\nplain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The widget URL is null here, so the address in the hyperlink case can only be the line's
        // own.
        auto view = readActivityView(presentations(c.trail, nullptr, symbol("hammer"), lines));
        EXPECT_EQ(bodyText(view, c.capabilities), c.body);
    }
}

TEST(NotificationMapping, ALinkThatDoesNotParseIsNoHyperlink)
{
    // Markup and hyperlinks are both on, so the URL is the only reason left for writing no anchor.
    // The line's text must still be there.
    auto view =
        readActivityView(presentations("", nullptr, symbol("x"), {link("not a url", row({text("t")}))}));
    EXPECT_EQ(bodyText(view, {true, true, false}), "t");
}

TEST(NotificationMapping, ActionsOnlyWhereTheDaemonHasThem)
{
    // The broken action stands between two good ones to show how keys are numbered: dropped
    // actions are not counted, so the third entry here becomes "action-1". The last label has
    // markup characters, which labels keep as written.
    const json::array actions {action("Stop", "quenlark://stop"), action("Broken", "::not a url"),
        action("Log & <more>", "quenlark://log")};
    const struct {
        const char* name;
        Capabilities capabilities;
        // A JSON value rather than a string, so that a case can also pass null for no widget URL.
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
        auto view = readActivityView(presentations("2m", c.widgetURL, symbol("hammer"), {}, actions));
        // Compares whole lists, so the order counts as well as each action's key, label and URL.
        EXPECT_EQ(notificationFor(view, c.capabilities, {}).actions, c.expected);
    }
}

TEST(NotificationMapping, IconFromTheMark)
{
    // Plays the icon theme and knows one symbol. For any other it gives nullopt, which makes
    // appIcon fall back to "application-x-executable".
    auto names = [](std::string_view s) -> std::optional<std::string> {
        if (s == "hammer")
            return "build-symbolic";
        return std::nullopt;
    };
    const struct {
        const char* name;
        json::value mark;
        // Either a file URI, with the space in the path written as %20, or a themed icon name. The
        // generic icon has a file path too, but yields the themed name.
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
        auto view = readActivityView(presentations("2m", nullptr, c.mark));
        EXPECT_EQ(appIcon(view.mark, names), c.appIcon);
    }
}

// The tint has two uses that the cases separate: it is the colour handed to imageOf and the
// notification's highlight. Orange with a symbol gives both; green with an icon file gives the
// highlight alone; "primary" gives neither.
TEST(NotificationMapping, TheSymbolIsDrawnInTheTintWhichAlsoColoursTheProgress)
{
    std::vector<std::string> drawn;
    // Records each request as symbol and colour, such as "hammer #ff9f0a", and always returns an
    // image of one pixel. Whether the notification has an image therefore depends only on whether
    // this was called.
    auto imageOf = [&](std::string_view symbol, Rgb colour) -> std::optional<NotificationImage> {
        drawn.push_back(std::string(symbol) + " " + colourText(colour));
        return NotificationImage {1, 1, 4, true, 8, 4, {1, 2, 3, 4}};
    };
    const struct {
        const char* name;
        json::value mark;
        json::value tint; // the keyline tint, null for none
        // The requests imageOf should get; empty means that it must not be called at all.
        std::vector<std::string> drawn;
        std::optional<std::string> highlight;
    } cases[] = {
        {"a symbol in a system colour", symbol("hammer"), json::object {{"color", "orange"}}, {"hammer #ff9f0a"},
            "#ff9f0a"},
        {"an application's own icon keeps its colours",
            icon("/usr/share/icons/hicolor/48x48/apps/app.png", "app"), json::object {{"color", "green"}}, {},
            "#30d158"},
        {"the generic icon is no icon of the application's", icon("/opt/generic-application.svg", "generic-application"),
            json::object {{"color", "green"}}, {}, "#30d158"},
        {"a tint that is no colour of its own", symbol("hammer"), json::object {{"color", "primary"}}, {},
            std::nullopt},
        {"no tint", symbol("hammer"), nullptr, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is shared by all the cases: without this, the hammer of the first would
        // still be listed in the second, which expects nothing.
        drawn.clear();
        auto answer = presentations("3/4", nullptr, c.mark);
        // A reference, so that the tint is changed inside the answer that is read below; a copy
        // would leave the answer as it was.
        auto& island = answer.as_object()["dynamicIsland"].as_object();
        // No tint means that the key is absent, not that it is there with a null value.
        if (c.tint.is_null())
            island.erase("keylineTint");
        else
            island["keylineTint"] = c.tint;
        auto n = notificationFor(readActivityView(answer), {}, {}, imageOf);
        EXPECT_EQ(drawn, c.drawn);
        EXPECT_EQ(n.image.has_value(), !c.drawn.empty());
        EXPECT_EQ(n.highlight, c.highlight);
    }
}

TEST(NotificationMapping, TheWholeNotification)
{
    auto answer = presentations("64%", "quenlark://open", symbol("hammer"), {row({text("main.cpp"), text("C++")})},
        {action("Stop", "quenlark://stop")});
    // The desktop entry expected below is this path's file name without its folder and ".desktop".
    answer.as_object()["application"] = {
        {"name", "Quenlark"}, {"path", "/usr/share/applications/org.example.Quenlark.desktop"}};
    auto n = notificationFor(
        readActivityView(answer), Capabilities::fromList({"body", "actions", "body-markup"}), {});
    EXPECT_EQ(n.appName, "Quenlark");
    EXPECT_EQ(n.summary, "Building Quenlark"); // the heading as written, never escaped
    EXPECT_EQ(n.body, "main.cpp  C++\n64%");
    // The trail "64%" is used twice: as this number and, unchanged, as the last line of the body.
    EXPECT_EQ(n.value, 64);
    EXPECT_EQ(n.desktopEntry, "org.example.Quenlark");
    // The default action from the widget URL, and Stop.
    EXPECT_EQ(n.actions.size(), 2u);

    // An answer that names no application.
    answer.as_object().erase("application");
    // The same answer without its application: the name falls back to a fixed text, while the
    // desktop entry has no fallback and stays unset.
    n = notificationFor(readActivityView(answer), {}, {});
    EXPECT_EQ(n.appName, "Live Activity");
    EXPECT_EQ(n.desktopEntry, std::nullopt);
}

} // namespace
