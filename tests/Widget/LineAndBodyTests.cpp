/*
 * Checks the rows of the activity's body as outline text, from a single line up to the whole
 * column. The constants and helper functions give fragments of the expected outline, some already
 * indented for their place in a parent, and the tests join them, using `indented` to push a
 * fragment deeper. Each table case is named, and the name is printed when its outline differs.
 */
#include "Widget/IslandBody.h"
#include "Widget/IslandLine.h"
#include "tests/Widget/States.h"

#include <gtest/gtest.h>

namespace {

const std::string symbolAndText = R"(HStack(alignment: center, spacing: 6)
  .font(callout)
  Image(systemName: "doc")
    .frame(width: 16, height: null, alignment: center)
    .foregroundStyle(secondary)
  Text("main.cpp")
    .lineLimit(1)
)";

// Starts at column 2 because the tag is a further child of the row's HStack: appended directly to
// `symbolAndText`, it becomes the third child.
std::string tag(const std::string& text)
{
    return "  Text(\"" + text +
        "\")\n"
        "    .font(caption, semibold)\n"
        "    .monospacedDigit()\n"
        "    .padding([leading, trailing], 6)\n"
        "    .padding([top, bottom], 2)\n"
        "    .background(white.opacity(0.15), in: Capsule(style: continuous))\n";
}

// The same row as `symbolAndText` with another symbol and text; `lineRow("doc", "main.cpp")` would
// give exactly that constant.
std::string lineRow(const std::string& symbol, const std::string& text)
{
    return "HStack(alignment: center, spacing: 6)\n"
           "  .font(callout)\n"
           "  Image(systemName: \"" +
        symbol +
        "\")\n"
        "    .frame(width: 16, height: null, alignment: center)\n"
        "    .foregroundStyle(secondary)\n"
        "  Text(\"" +
        text +
        "\")\n"
        "    .lineLimit(1)\n";
}

// Starts at column 0, so it needs an indent of 6 to sit under the ForEach of `actionRowHead`,
// which is itself at column 4.
std::string actionLink(const std::string& url, const std::string& title, const std::string& symbol)
{
    return "Link(destination: \"" + url +
        "\")\n"
        "  Label(title: \"" +
        title + "\", systemImage: \"" + symbol +
        "\")\n"
        "    .font(caption, semibold)\n"
        "    .lineLimit(1)\n"
        "    .padding([leading, trailing], 8)\n"
        "    .padding([top, bottom], 4)\n"
        "    .background(white.opacity(0.15), in: Capsule(style: continuous))\n";
}

// The column is the outermost element; title row, lines and action row follow it as children at
// column 2.
const std::string columnHead = "VStack(alignment: leading, spacing: 6)\n"
                               "  .frame(minWidth: null, maxWidth: infinity, minHeight: null, "
                               "maxHeight: null, alignment: leading)\n";

const std::string titleRow = R"(  HStack(alignment: center, spacing: 8)
    Image(systemName: "hammer")
      .font(system(size: 14.4))
      .foregroundStyle(orange)
    Text("Building Quenlark")
      .font(headline)
      .lineLimit(1)
)";

const std::string actionRowHead = "  HStack(alignment: center, spacing: 6)\n"
                                  "    .padding([top], 2)\n"
                                  "    ForEach(identity: value)\n";

} // namespace

TEST(IslandLine, SymbolColumnTextAndTagWhenPresent)
{
    // Presence decides, not content: an empty tag still draws its capsule, and only a missing one
    // leaves it out.
    const struct {
        const char* name;
        std::optional<std::string> tag;
        std::string outline;
    } cases[] = {
        {"no tag", std::nullopt, symbolAndText},
        {"tag", "3/7", symbolAndText + tag("3/7")},
        {"empty tag still a capsule", "", symbolAndText + tag("")},
    };
    for (const auto& c : cases) {
        // The line's own URL is the body's business, never the line's.
        for (std::optional<std::string> url :
            {std::optional<std::string>(), std::optional<std::string>("https://e.x")})
            EXPECT_EQ((IslandLine {Line("doc", "main.cpp", c.tag, url)}.body().outline()), c.outline)
                << c.name;
    }
}

TEST(IslandLine, TextsAreVerbatim)
{
    // The text holds quotes, a character outside ASCII, a percent sign and a backslash followed by
    // the letter n, not a line feed. It is read from the element's argument, so the way an outline
    // quotes text plays no part.
    const std::string text = "Build \"all\" → 100%\\n";
    const auto row = IslandLine {Line("doc", text, std::nullopt, std::nullopt)}.body();
    ASSERT_EQ(row.children().size(), 2u);
    EXPECT_EQ(row.children()[1].args().at("text").as_string(), text);
}

TEST(IslandBody, RowsFollowTheState)
{
    // Replaces only the lines and actions; title, symbol and tint remain those of `buildState()`,
    // which is why `titleRow` fits the cases that show it.
    auto state = [](std::vector<Line> lines, std::vector<Action> actions) {
        auto s = buildState();
        s.lines = std::move(lines);
        s.actions = std::move(actions);
        return s;
    };
    const Line linked("doc", "main.cpp", std::nullopt, "https://e.x/main");
    const Line plain("doc", "main.cpp", std::nullopt, std::nullopt);
    const Line badLink("doc", "main.cpp", std::nullopt, "not a url");
    const Line emptyLink("doc", "main.cpp", std::nullopt, "");
    // An Action takes title, symbol and URL in that order, while `actionLink` takes the URL first.
    const Action stop("Stop", "stop.fill", "quenlark://stop");
    const Action open("Open", "arrow.up.right", "https://e.x/log");
    const Action bad("Bad", "xmark", "has space");
    const Action empty("Empty", "xmark", "");

    // A bad URL costs a line only its link, but costs an action its whole place. The ForEach for
    // lines is there even with no lines, whereas the action row appears only when the state has
    // actions, counted before unparseable ones are dropped. Rows are identified by value, yet
    // equal lines must not merge. For a linked line, the inner indent of 2 puts the row inside its
    // Link and the outer 4 puts both under the ForEach, so the row ends at column 6.
    const struct {
        const char* name;
        ContentState state;
        bool showsTitle;
        std::string outline;
    } cases[] = {
        {"title row, linked and plain lines, actions", buildState(), true,
            columnHead + titleRow + "  ForEach(identity: value)\n" +
                indented(
                    "Link(destination: \"https://e.x/main\")\n" + indented(symbolAndText + tag("2"), 2), 4) +
                indented(lineRow("clock", "12 s"), 4) + actionRowHead +
                indented(actionLink("quenlark://stop", "Stop", "stop.fill"), 6)},
        {"no title row: the lines come first", state({plain}, {}), false,
            columnHead + "  ForEach(identity: value)\n" + indented(symbolAndText, 4)},
        {"no lines, no actions", state({}, {}), true, columnHead + titleRow + "  ForEach(identity: value)\n"},
        {"unparseable and empty line URLs draw plain rows", state({badLink, emptyLink, linked}, {}), false,
            columnHead + "  ForEach(identity: value)\n" + indented(symbolAndText, 4) +
                indented(symbolAndText, 4) +
                indented("Link(destination: \"https://e.x/main\")\n" + indented(symbolAndText, 2), 4)},
        {"actions in order, an unparseable one left out", state({}, {open, bad, stop}), false,
            columnHead + "  ForEach(identity: value)\n" + actionRowHead +
                indented(actionLink("https://e.x/log", "Open", "arrow.up.right"), 6) +
                indented(actionLink("quenlark://stop", "Stop", "stop.fill"), 6)},
        {"actions that all fail keep an empty row with its padding", state({}, {bad, empty}), false,
            columnHead + "  ForEach(identity: value)\n" + actionRowHead},
        {"equal lines are two rows", state({plain, plain}, {}), false,
            columnHead + "  ForEach(identity: value)\n" + indented(symbolAndText, 4) +
                indented(symbolAndText, 4)},
    };
    for (const auto& c : cases)
        EXPECT_EQ((IslandBody {c.state, c.showsTitle}.body().outline()), c.outline) << c.name;
}
