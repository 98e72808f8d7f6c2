// activityctl's command line scan, its ids and its tables, as plain
// functions: no process, no store.

#include "activityctl/ActivityIds.h"
#include "activityctl/CommandLine.h"
#include "activityctl/Table.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace platform::activityctl;
using Action = Invocation::Action;

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

struct ScanCase {
    std::vector<std::string> args;
    Action action;
    Options options = {};
    std::vector<std::string> positional = {};
    std::string error = {}; // a part of the message, for badInput
};

TEST(CommandLine, ScanTable)
{
    const std::vector<ScanCase> cases = {
        // --option=value and --option value are one thing.
        {{"render", "--format=json", "--state", "s.json"}, Action::run,
            {{"--format", "json"}, {"--state", "s.json"}}},
        {{"render", "--format", "json", "--state=s.json"}, Action::run,
            {{"--format", "json"}, {"--state", "s.json"}}},
        // A value is taken verbatim, '=' and leading dashes included.
        {{"render", "--state=a=b"}, Action::run, {{"--state", "a=b"}}},
        {{"render", "--state", "--odd"}, Action::run, {{"--state", "--odd"}}},
        {{"serve", "--port=8080"}, Action::run, {{"--port", "8080"}}},
        {{"dismiss", "1fe4189e"}, Action::run, {}, {"1fe4189e"}},
        // After "--" everything is an operand, a help request too.
        {{"render", "--", "--state"}, Action::run, {}, {"--state"}},
        {{"render", "--", "--help"}, Action::run, {}, {"--help"}},
        // ... and so is an option's value (found by the fuzz target).
        {{"render", "--state=--help", "x"}, Action::run, {{"--state", "--help"}}, {"x"}},
        {{"render", "--state", "-h"}, Action::run, {{"--state", "-h"}}},
        {{"list", "-"}, Action::run, {}, {"-"}},
        // Help wins wherever it stands before "--", even beside a mistake.
        {{"list", "--bogus", "--help"}, Action::commandUsage},
        {{"render", "-h"}, Action::commandUsage},
        {{"help", "render"}, Action::commandUsage},
        {{"help"}, Action::overview},
        {{"--help"}, Action::overview},
        {{"-h"}, Action::overview},
        {{"--version"}, Action::version},
        {{"version"}, Action::version},
        // Mistakes.
        {{}, Action::badInput, {}, {}, "a command is needed"},
        {{"bogus"}, Action::badInput, {}, {}, "unknown command bogus"},
        {{"--bogus"}, Action::badInput, {}, {}, "unknown option --bogus"},
        {{"help", "bogus"}, Action::badInput, {}, {}, "unknown command bogus"},
        {{"help", "list", "journal"}, Action::badInput, {}, {}, "help takes one"},
        {{"version", "now"}, Action::badInput, {}, {}, "version takes no arguments"},
        {{"--version", "--help"}, Action::badInput, {}, {}, "--version takes no arguments"},
        {{"list", "--json=yes"}, Action::badInput, {}, {}, "--json takes no value"},
        {{"list", "-j"}, Action::badInput, {}, {}, "unknown option -j"},
        {{"list", "--yaml=1"}, Action::badInput, {}, {}, "unknown option --yaml "},
        {{"render", "--state"}, Action::badInput, {}, {}, "--state needs a value"},
        {{"render", "--state="}, Action::badInput, {}, {}, "--state needs a value"},
        {{"render", "--format", ""}, Action::badInput, {}, {}, "--format needs a value"},
        {{"list", "--version"}, Action::badInput, {}, {}, "unknown option --version"},
        // An argument cannot break the message's one line or send controls.
        {{"help",
             "s\x95"
             "e\n]"},
            Action::badInput, {}, {},
            "unknown command s\x95"
            "e\\n]"},
        {{"\x1b[31mred"}, Action::badInput, {}, {}, "unknown command \\x1b[31mred"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        Invocation got = scanCommandLine(c.args);
        EXPECT_EQ(got.action, c.action) << got.error;
        if (c.action == Action::badInput) {
            EXPECT_NE(got.error.find(c.error), std::string::npos) << got.error;
            for (char ch : got.error)
                EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << got.error;
            continue;
        }
        if (c.action != Action::run)
            continue;
        EXPECT_EQ(got.arguments.options, c.options);
        EXPECT_EQ(got.arguments.positional, c.positional);
        // The canonical form, which commands that read their own arguments
        // see, scans to the same arguments.
        std::vector<std::string> again {std::string(got.command->name)};
        for (auto& a : got.arguments.canonical())
            again.push_back(a);
        Invocation rescanned = scanCommandLine(again);
        EXPECT_EQ(rescanned.action, Action::run) << rescanned.error;
        EXPECT_EQ(rescanned.arguments.options, got.arguments.options);
        EXPECT_EQ(rescanned.arguments.positional, got.arguments.positional);
    }
}

TEST(CommandLine, TheLastOccurrenceOfAnOptionCounts)
{
    auto got = scanCommandLine({"render", "--format", "json", "--format=html", "ID"});
    ASSERT_EQ(got.action, Action::run);
    EXPECT_EQ(got.arguments.value("--format"), "html");
    EXPECT_EQ(got.arguments.value("--state"), std::nullopt);
}

TEST(CommandLine, UsageTextsNameEveryCommandAndOption)
{
    const std::string overview = overviewText();
    for (const auto& command : commandSpecs()) {
        SCOPED_TRACE(std::string(command.name));
        EXPECT_NE(overview.find("\n  " + std::string(command.name)), std::string::npos);
        const std::string usage = usageText(command);
        EXPECT_EQ(usage.rfind("usage: activityctl " + std::string(command.synopsis) + "\n", 0), 0u) << usage;
        for (const auto& option : command.options)
            EXPECT_NE(usage.find("\n  " + std::string(option.name)), std::string::npos) << usage;
        EXPECT_NE(usage.find("--help"), std::string::npos);
    }
    EXPECT_NE(overview.find("tidewatch"), std::string::npos);
    EXPECT_EQ(versionText(), "activityctl " + std::string(version) + "\n");
}

TEST(ActivityIds, ShortenedToTheShortestUniquePrefixOfEightOrMore)
{
    const std::vector<std::string> ids = {
        "1FE4189E-2B07-4508-BD71-7EE8F71188E7",
        "1FE4189E-2B99-4508-BD71-7EE8F71188E7", // shares 11 characters with the first
        "77AA0000-0000-4000-8000-000000000000",
    };
    EXPECT_EQ(shortIds(ids), (std::vector<std::string> {"1FE4189E-2B0", "1FE4189E-2B9", "77AA0000"}));
    EXPECT_EQ(shortIds({ids[0]}), (std::vector<std::string> {"1FE4189E"}));
    EXPECT_EQ(shortIds({}), std::vector<std::string> {});
}

TEST(ActivityIds, MatchedWholeOrByAUniquePrefixInAnyCase)
{
    const std::vector<std::string> ids = {
        "1FE4189E-2B07-4508-BD71-7EE8F71188E7",
        "1FE4189E-2B99-4508-BD71-7EE8F71188E7",
        "77AA0000-0000-4000-8000-000000000000",
    };
    struct Case {
        std::string text;
        std::optional<std::size_t> index;
        std::string error = {};
    };
    const std::vector<Case> cases = {
        {"1FE4189E-2B07-4508-BD71-7EE8F71188E7", 0},
        {"1fe4189e-2b07-4508-bd71-7ee8f71188e7", 0},
        {"77aa0000", 2},
        {"77AA0000-0", 2},
        {"1fe4189e-2b9", 1},
        {"1FE4189E", std::nullopt, "start of 2 activities"},
        {"77AA000", std::nullopt, "8 characters or more"},
        {"", std::nullopt, "8 characters or more"},
        {"99999999", std::nullopt, "no activity has the id 99999999"},
        {"77AA0000-0000-4000-8000-0000000000000", std::nullopt, "no activity has the id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        IdMatch match = matchId(c.text, ids);
        EXPECT_EQ(match.index, c.index);
        if (!c.index)
            EXPECT_NE(match.error.find(c.error), std::string::npos) << match.error;
    }
}

TEST(Table, ColumnsAlignAsATerminalShowsThem)
{
    Table table({"ID", "TITLE", "AGE"}, 1);
    table.addRow({{"AAAAAAAA"}, {"日本語"}, {"5s"}}); // three wide characters: six columns
    table.addRow({{"BBBBBBBB"}, {"e\xCC\x81t\xC3\xA9"}, {"12m"}}); // "été" with a combining accent
    std::ostringstream out;
    table.print(out, Terminal {});
    EXPECT_EQ(out.str(),
        "ID        TITLE   AGE\n"
        "AAAAAAAA  日本語  5s\n"
        "BBBBBBBB  e\xCC\x81t\xC3\xA9     12m\n");
}

TEST(Table, TheFlexibleColumnGivesWayOnANarrowTerminal)
{
    Table table({"ID", "TITLE", "AGE"}, 1);
    table.addRow({{"AAAAAAAA"}, {"A title far too long for the terminal"}, {"5s"}});
    std::ostringstream out;
    table.print(out, Terminal {false, 30});
    EXPECT_EQ(out.str(),
        "ID        TITLE            AGE\n"
        "AAAAAAAA  A title far to…  5s\n");
}

TEST(Table, ColourOnlyWhenTheTerminalTakesIt)
{
    Table table({"STATE"}, 0);
    table.addRow({{"active", Tone::green}});
    std::ostringstream plain, coloured;
    table.print(plain, Terminal {});
    table.print(coloured, Terminal {true, std::nullopt});
    EXPECT_EQ(plain.str(), "STATE\nactive\n");
    EXPECT_EQ(coloured.str(), "\033[1mSTATE\033[0m\n\033[32mactive\033[0m\n");
}

TEST(Table, TextsFromTheStoreCannotReachTheTerminalAsControls)
{
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string text, shown;
    };
    const std::vector<Case> cases = {
        {"Build \033]0;owned\007done", "Build " + fffd + "]0;owned" + fffd + "done"},
        {"two\nlines\r\tand  blanks", "two lines and blanks"},
        {"bad \xFF byte", "bad " + fffd + " byte"},
        {"\xE2\x80\xAE"
         "desrever",
            fffd + "desrever"}, // a right-to-left override
        {"\xC2\x9B"
         "31m",
            fffd + "31m"}, // the one-byte CSI of C1
        {"Caf\xC3\xA9 \xF0\x9F\x9A\x80", "Caf\xC3\xA9 \xF0\x9F\x9A\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(printable(c.text), c.shown);
    }
}

TEST(Table, AgesReadAtAGlance)
{
    EXPECT_EQ(ageText(-3), "0s");
    EXPECT_EQ(ageText(59.9), "59s");
    EXPECT_EQ(ageText(60), "1m");
    EXPECT_EQ(ageText(3599), "59m");
    EXPECT_EQ(ageText(3600 * 47), "47h");
    EXPECT_EQ(ageText(86400 * 3), "3d");
}

} // namespace
