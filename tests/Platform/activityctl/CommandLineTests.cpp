// activityctl's command line scan, its ids and its tables, as plain
// functions: no process, no store.

#include "activityctl/ActivityIds.h"
#include "activityctl/CommandLine.h"
#include "activityctl/Table.h"
#include "activityctl/TimeText.h"
#include "activityctl/WatchFeed.h"

#include <gtest/gtest.h>

#include "Presentations/Progress.h"
#include "tests/Support/NameTableChecks.h"

#include <boost/json/parse.hpp>

#include <sstream>

using namespace platform::activityctl;
using Action = Invocation::Action;

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

// One command line and what the scan makes of it. Options are expected under their long names and
// in the order typed, with an empty text as the value of a flag: journal -n 5 -f gives --lines
// with 5, then --follow with "". Members left out of a row expect nothing there.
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
        // Short options, their value apart or attached.
        {{"journal", "-n", "5", "-f"}, Action::run, {{"--lines", "5"}, {"--follow", ""}}},
        {{"journal", "-n5"}, Action::run, {{"--lines", "5"}}},
        {{"journal", "--lines=5", "--since", "-10m"}, Action::run, {{"--lines", "5"}, {"--since", "-10m"}}},
        // --color with every command and before it; alone it is "always",
        // and it takes the next argument only when that is one of its words.
        {{"list", "--color"}, Action::run, {{"--color", "always"}}},
        {{"list", "--color=never"}, Action::run, {{"--color", "never"}}},
        {{"list", "--color", "auto"}, Action::run, {{"--color", "auto"}}},
        {{"dismiss", "--color", "1fe4189e"}, Action::run, {{"--color", "always"}}, {"1fe4189e"}},
        {{"--color=always", "journal", "--json"}, Action::run, {{"--color", "always"}, {"--json", ""}}},
        {{"--color", "never", "list"}, Action::run, {{"--color", "never"}}},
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
        {{"list", "--color=sometimes"}, Action::badInput, {}, {}, "--color takes auto, always or never, not sometimes"},
        {{"--color=", "list"}, Action::badInput, {}, {}, "--color takes auto, always or never"},
        {{"list", "--color=alwyas"}, Action::badInput, {}, {}, "not alwyas: did you mean always?"},
        {{"--color"}, Action::badInput, {}, {}, "a command is needed"},
        {{"journal", "-f5"}, Action::badInput, {}, {}, "-f takes no value"},
        {{"journal", "-n"}, Action::badInput, {}, {}, "-n needs a value (-n N)"},
        // A near miss gets a suggestion; a word far from every name does not.
        {{"lsit"}, Action::badInput, {}, {}, "unknown command lsit: did you mean list?"},
        {{"jurnal", "-f"}, Action::badInput, {}, {}, "did you mean journal?"},
        {{"help", "dismis"}, Action::badInput, {}, {}, "did you mean dismiss?"},
        {{"list", "--jsno"}, Action::badInput, {}, {}, "unknown option --jsno: did you mean --json?"},
        {{"render", "--fromat=json"}, Action::badInput, {}, {}, "did you mean --format?"},
        {{"--colour=never", "list"}, Action::badInput, {}, {}, "did you mean --color?"},
        {{"--verison"}, Action::badInput, {}, {}, "did you mean --version?"},
        {{"frobnicate"}, Action::badInput, {}, {}, "unknown command frobnicate (activityctl help lists them)"},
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
        // The brackets keep empty arguments and those with spaces apart in a failure's trace:
        // render --format "" shows as [render] [--format] [].
        std::string shown;
        for (const auto& a : c.args)
            shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        Invocation got = scanCommandLine(c.args);
        EXPECT_EQ(got.action, c.action) << got.error;
        if (c.action == Action::badInput) {
            EXPECT_NE(got.error.find(c.error), std::string::npos) << got.error;
            // The cast matters where char is signed: a byte such as 0x95 would be negative there
            // and count as below 0x20. The row with that byte expects it to pass through
            // unchanged, while its newline becomes a backslash and an n.
            for (char ch : got.error)
                EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << got.error;
            continue;
        }
        // For help and version requests the action is all the table states, so there are no
        // arguments to compare.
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
        // The hard rows are those where a text looks like something else. For render -- --state
        // the operand must come back as an operand, and for --state=--help the value must not turn
        // into a request for help.
        EXPECT_EQ(rescanned.arguments.options, got.arguments.options);
        EXPECT_EQ(rescanned.arguments.positional, got.arguments.positional);
    }
}

// An earlier value is overridden without an error. An option that was not given reads as nullopt,
// which a caller can tell from an empty text.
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
    // The loop walks the command table itself, so a command added there is checked here without a
    // new case.
    for (const auto& command : commandSpecs()) {
        SCOPED_TRACE(std::string(command.name));
        // The newline and two spaces tie the name to the start of an entry in the list. A mention
        // in running text would not do.
        EXPECT_NE(overview.find("\n  " + std::string(command.name)), std::string::npos);
        const std::string usage = usageText(command);
        EXPECT_EQ(usage.rfind("usage: activityctl " + std::string(command.synopsis) + "\n", 0), 0u) << usage;
        // An option that takes a value must have a space after its name, where the value's
        // placeholder follows. For a flag the name alone is enough.
        for (const auto& option : command.options)
            EXPECT_NE(usage.find(std::string(option.name) + (option.value.empty() ? "" : " ")), std::string::npos)
                << usage;
        // The options stand below a blank line in every command's usage,
        // those without options of their own too.
        const std::string first = command.options.empty()
            ? "  --help"
            : "  " + std::string(command.options[0].shortName.empty() ? command.options[0].name : command.options[0].shortName);
        EXPECT_NE(usage.find("\n\n" + first), std::string::npos) << usage;
    }
    EXPECT_NE(overview.find("tidewatch"), std::string::npos);
    // Every line fits a terminal of 80 columns, the wrapped ones too.
    std::string all = overview;
    // The texts are joined as they are. If one did not end its last line, that line would run into
    // the next text's first and be measured together with it.
    for (const auto& command : commandSpecs())
        all += usageText(command);
    std::istringstream lines(all);
    // displayWidth counts terminal columns and not bytes, so a character of several bytes is not
    // charged for each of them. A line of exactly 80 passes.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(displayWidth(line), 80u) << line;
    EXPECT_EQ(versionText(), "activityctl " + std::string(version) + "\n");
}

// Two ways lead to a match: a small slip in the spelling, or the start of one single name. jour
// lacks three letters of journal, too many for a slip, but no other name starts with it.
TEST(CommandLine, ClosestMatch)
{
    // dismiss and disable are both here so that dis is ambiguous, which has to give no suggestion
    // instead of the first name that fits.
    const std::vector<std::string_view> names = {"list", "journal", "dismiss", "disable", "status", "serve"};
    struct Case {
        std::string typed;
        std::optional<std::string_view> meant;
    };
    const std::vector<Case> cases = {
        {"lsit", "list"}, // swapped
        {"lis", "list"}, // missing
        {"listt", "list"}, // extra
        {"joural", "journal"},
        {"jour", "journal"}, // the start of one name only
        {"dis", std::nullopt}, // the start of two
        {"satus", "status"},
        {"serv", "serve"},
        {"x", std::nullopt}, // one letter replaced whole is no near miss
        {"lost", "list"},
        {"enable", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(closestMatch(c.typed, names), c.meant);
    }
    // Leading dashes are part of the compared text, so -help is one missing character away from
    // --help.
    EXPECT_EQ(closestMatch("--jsn", {"--json", "--help"}), "--json");
    EXPECT_EQ(closestMatch("-help", {"--json", "--help"}), "--help");
}

TEST(TimeText, MomentsAsPeopleTypeThem)
{
    using namespace std::chrono;
    // A fixed moment, 04:18:30.250 UTC on 20 December 2026, is passed to the parser, so the
    // results do not depend on the clock or the day of the run. The odd milliseconds show whether
    // a relative time keeps the fraction: 10m has to give 04:08:30.250.
    const auto now = sys_days(2026y / 12 / 20) + hours(4) + minutes(18) + seconds(30) + milliseconds(250);
    // The base for today, yesterday and a time without a date. All of them are counted in UTC, so
    // 03:00 means three hours after this moment.
    const auto midnight = sys_days(2026y / 12 / 20);
    struct Case {
        std::string text;
        std::optional<system_clock::time_point> moment;
    };
    // A span without a sign lies in the past just like one with a minus: 10m, -10m and 10 min ago
    // are one moment, and 1h30m adds its parts up to 90 minutes. A real date outside the clock's
    // range is held at the nearest end, but a count too large for 64 bits is refused, as are dates
    // and times that do not exist, such as 30 February or 24:00.
    const std::vector<Case> cases = {
        {"now", now},
        {"today", midnight},
        {"yesterday", midnight - days(1)},
        {"2026-12-19", sys_days(2026y / 12 / 19)},
        {"2026-12-19 23:05", sys_days(2026y / 12 / 19) + hours(23) + minutes(5)},
        {"2026-12-19T23:05:07Z", sys_days(2026y / 12 / 19) + hours(23) + minutes(5) + seconds(7)},
        {"2026-12-19T23:05:07.123456Z",
            sys_days(2026y / 12 / 19) + hours(23) + minutes(5) + seconds(7) + microseconds(123456)},
        {"2026-12-19 23:05:07.5", sys_days(2026y / 12 / 19) + hours(23) + minutes(5) + seconds(7) + milliseconds(500)},
        {"03:00", midnight + hours(3)},
        {" 03:00:01 ", midnight + hours(3) + seconds(1)},
        {"-10m", now - minutes(10)},
        {"10m", now - minutes(10)},
        {"10 min ago", now - minutes(10)},
        {"2 hours ago", now - hours(2)},
        {"1h30m", now - minutes(90)},
        {"3 days ago", now - days(3)},
        {"2999-01-01", system_clock::time_point::max()}, // past the clock's last day
        {"1000-01-01", system_clock::time_point::min()},
        // Not moments.
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"2026-02-30", std::nullopt},
        {"2026-12-19 24:00", std::nullopt},
        {"2026-12-19 23:60", std::nullopt},
        {"2026-12-19x", std::nullopt},
        {"2026-12-19 23:05:07.", std::nullopt},
        {"10 fortnights ago", std::nullopt},
        {"ago", std::nullopt},
        {"-", std::nullopt},
        {"12", std::nullopt}, // a number without its unit
        {"99999999999999999999s", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseMoment(c.text, now), c.moment);
    }
}

TEST(ActivityIds, ShortenedToTheShortestUniquePrefixOfEightOrMore)
{
    // The first two ids part at their twelfth character, so both need twelve. The third would be
    // unique after one character but still keeps the minimum of eight.
    const std::vector<std::string> ids = {
        "1FE4189E-2B07-4508-BD71-7EE8F71188E7",
        "1FE4189E-2B99-4508-BD71-7EE8F71188E7", // shares 11 characters with the first
        "77AA0000-0000-4000-8000-000000000000",
    };
    EXPECT_EQ(shortIds(ids), (std::vector<std::string> {"1FE4189E-2B0", "1FE4189E-2B9", "77AA0000"}));
    // The length depends on the ids it is given with: alone, the same id needs only eight
    // characters. A short id is therefore unique only within the list it was made from.
    EXPECT_EQ(shortIds({ids[0]}), (std::vector<std::string> {"1FE4189E"}));
    EXPECT_EQ(shortIds({}), std::vector<std::string> {});
}

// The reading side of shortIds: the prefixes that function gives out have to be accepted here
// against the same list of ids.
TEST(ActivityIds, MatchedWholeOrByAUniquePrefixInAnyCase)
{
    const std::vector<std::string> ids = {
        "1FE4189E-2B07-4508-BD71-7EE8F71188E7",
        "1FE4189E-2B99-4508-BD71-7EE8F71188E7",
        "77AA0000-0000-4000-8000-000000000000",
    };
    // index is the position in ids. Where it is nullopt, error holds a part of the message that
    // must explain why.
    struct Case {
        std::string text;
        std::optional<std::size_t> index;
        std::string error = {};
    };
    // The length is checked before uniqueness matters: 77AA000 would fit one id only, but has
    // seven characters. 1FE4189E is long enough and fits two. The last text is a whole id with one
    // more zero, so no id starts with it.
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
        if (!c.index) {
            EXPECT_NE(match.error.find(c.error), std::string::npos) << match.error;
        }
    }
}

// The options' words: each read back as its value, and the scan takes the
// same words as the table.
TEST(Table, OptionWordsRoundTrip)
{
    // The last argument is derived from waybar's ordinal and does not move when a format is added
    // after waybar. Such an addition needs this line to name the new last value.
    test_support::expectNameTable<WatchFormat>(watchFormatNames, test_support::enumOrdinal<WatchFormat>,
        test_support::enumOrdinal(WatchFormat::waybar) + 1);
    for (const auto& row : watchFormatNames)
        EXPECT_EQ(watchFormatOf(row.name), row.value);

    // Bound to never in the same way as the formats above are to waybar.
    test_support::expectNameTable<ColourChoice>(colourChoiceNames, test_support::enumOrdinal<ColourChoice>,
        test_support::enumOrdinal(ColourChoice::never) + 1);
    for (const auto& row : colourChoiceNames) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(colourChoiceOf(row.name), row.value);
        // The word list is needed in this command line, because --color without a command is bad
        // input whatever its value.
        EXPECT_EQ(scanCommandLine({"--color=" + std::string(row.name), "list"}).action, Action::run);
    }
}

TEST(Table, ColumnsAlignAsATerminalShowsThem)
{
    // The second argument is the index of the column that may shrink, here TITLE.
    Table table({"ID", "TITLE", "AGE"}, 1);
    table.addRow({{"AAAAAAAA"}, {"日本語"}, {"5s"}}); // three wide characters: six columns
    // Six bytes and four code points, but three columns on screen. The title column is six wide,
    // so three spaces of padding and two of gap follow. Padding by bytes or code points would push
    // 12m out of line.
    table.addRow({{"BBBBBBBB"}, {"e\xCC\x81t\xC3\xA9"}, {"12m"}}); // "été" with a combining accent
    std::ostringstream out;
    // A default Terminal has neither colour nor a width, so nothing is cut.
    table.print(out, Terminal {});
    // The last column gets no padding, so no line ends in spaces.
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
    // Of 30 columns, ID takes 8, AGE 3 and the two gaps 4, which leaves 15 for the title. That is
    // 14 columns of its text and one for the ellipsis, and the header is padded to the same 15.
    table.print(out, Terminal {false, 30});
    EXPECT_EQ(out.str(),
        "ID        TITLE            AGE\n"
        "AAAAAAAA  A title far to…  5s\n");
}

// The same table is printed twice, so the choice of colour belongs to the print call and not to
// the table. A header is bold and a cell takes its tone, and each is reset before the newline so
// that no style leaks into what follows.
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
    // U+FFFD, the replacement character, in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string text, shown;
    };
    // Each control becomes one replacement character and the text around it stays: of the title
    // sequence, ]0;owned is left as plain words. Runs of white space, line breaks included, shrink
    // to one space, which keeps a cell on its row. Two literals are split because the d or the 3
    // that follows would otherwise be read as part of the hex escape. The last row shows that
    // accents and emoji pass unchanged.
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

// Ages are cut down and not rounded, so 59.9 seconds stay 59s and 3599 seconds stay 59m. A
// negative age, from a start later than now, reads as 0s. Hours go on past the first day, as 47h
// shows.
TEST(Table, AgesReadAtAGlance)
{
    EXPECT_EQ(ageText(-3), "0s");
    EXPECT_EQ(ageText(59.9), "59s");
    EXPECT_EQ(ageText(60), "1m");
    EXPECT_EQ(ageText(3599), "59m");
    EXPECT_EQ(ageText(3600 * 47), "47h");
    EXPECT_EQ(ageText(86400 * 3), "3d");
}

// The status-bar feed's lines, from views as the extension's answers read.
class WatchLines : public ::testing::Test {
protected:
    // Builds an activity whose type, state, name and symbol are the same in each test, which then
    // changes what it needs. A tint of nullopt leaves the view without a colour.
    static WatchedActivity activity(std::string id, double score, long long order, std::string title,
        std::string trail, std::optional<std::string> tint = "blue")
    {
        WatchedActivity a;
        a.id = std::move(id);
        a.type = "IslandAttributes";
        a.activityState = "active";
        a.relevanceScore = score;
        a.order = order;
        a.view.name = "Quenlark";
        a.view.title = std::move(title);
        a.view.trail = std::move(trail);
        // Reads the view's trail and not the parameter, which has been moved from by now, so this
        // has to stay below the line that sets it. A trail of 2/5 gives 40, and an empty one gives
        // no progress.
        a.view.progress = platform::presentations::progressPercent(a.view.trail);
        a.view.mark.symbol = "hammer";
        if (tint)
            a.view.keylineTint = platform::presentations::ViewColour {*tint, 1};
        return a;
    }
};

TEST_F(WatchLines, WaybarShowsTheMostRelevantActivity)
{
    // With nothing on screen there is still a whole line, with empty texts, so that the bar clears
    // what it showed before. Here class is a single word and not an array.
    EXPECT_EQ(watchLine(WatchFormat::waybar, {}), R"({"text":"","tooltip":"","class":"idle"})");

    auto build = activity("A", 0, 1, "Building Quenlark", "2/5");
    // A line is a list of pieces. The tooltip joins them with two spaces and puts each line on a
    // row of its own.
    build.view.lines.push_back({{"Compiling", "12 files"}, std::nullopt});
    build.view.lines.push_back({{"Linking"}, std::nullopt});
    EXPECT_EQ(watchLine(WatchFormat::waybar, {build}),
        R"({"text":"2/5","alt":"hammer","tooltip":"Building Quenlark\nCompiling  12 files\nLinking",)"
        R"("class":["blue","active"],"percentage":40})");

    // The most relevant first, then the newest; the others in the tooltip.
    std::vector<WatchedActivity> several = {build, activity("B", 0, 2, "Exporting", "40%", "green"),
        activity("C", 0.5, 0, "Uploading", "", std::nullopt)};
    // Sorts in place. C leads by its score of 0.5 although its order is the lowest. A and B tie at
    // 0, so the higher order, 2 against 1, puts B first.
    orderByRelevance(several);
    // Must hold before going on, because the lines below change the first entry and expect it to
    // be C.
    ASSERT_EQ(several[0].id, "C");
    EXPECT_EQ(several[1].id, "B");
    several[0].activityState = "stale";
    // No trail: the title is the text; no tint, no progress: no class or
    // percentage of theirs.
    EXPECT_EQ(watchLine(WatchFormat::waybar, several),
        R"({"text":"Uploading","alt":"hammer","tooltip":"Uploading\n\nExporting  40%\nBuilding Quenlark  2/5",)"
        R"("class":["stale"]})");
}

TEST_F(WatchLines, WaybarTextsCannotRestyleTheBar)
{
    // Waybar reads Pango markup; the style sheet reads class names.
    auto a = activity("A", 0, 1, "<span size='99999'>Big</span> & \"bold\"", "1/2\n<b>", "blue} * {color: red");
    // Parsing first takes away the JSON escapes, so the checks see the texts as the bar receives
    // them, with only the markup escapes left.
    const auto line = boost::json::parse(watchLine(WatchFormat::waybar, {a})).as_object();
    // The line break in the trail becomes a space, and the tag is shown as text.
    EXPECT_EQ(line.at("text"), "1/2 &lt;b&gt;");
    EXPECT_EQ(line.at("tooltip"), "&lt;span size=&#39;99999&#39;&gt;Big&lt;/span&gt; &amp; &quot;bold&quot;");
    // A tint that is no plain class name is dropped and not escaped, which leaves the activity's
    // state as the only class.
    EXPECT_EQ(line.at("class"), (boost::json::array {"active"}));
    EXPECT_FALSE(line.contains("percentage")); // "1/2 <b>" is no progress
}

TEST_F(WatchLines, JsonListsWhatIsOnScreen)
{
    // The outer object is there even when the list is empty, so a reader can look up activities
    // without a special case.
    EXPECT_EQ(watchLine(WatchFormat::json, {}), R"({"activities":[]})");
    auto a = activity("A", 0, 1, "Building <Quenlark>", "2/5");
    a.view.lines.push_back({{"Compiling", "12 files"}, std::nullopt});
    a.view.widgetURL = "https://example.com/build";
    auto b = activity("B", 0.25, 0, "Idle", "", std::nullopt);
    b.view.mark.symbol.reset();
    // Compared as text, so the order of keys counts too. A stands before B despite its lower
    // score: this format keeps the order it is given. Angle brackets stay as they are, since no
    // markup is read here. What an activity lacks is written as null and its key stays, and the
    // scores 0 and 0.25 come out without an exponent.
    EXPECT_EQ(watchLine(WatchFormat::json, {a, b}),
        R"({"activities":[{"id":"A","type":"IslandAttributes","activityState":"active","relevanceScore":0,)"
        R"("name":"Quenlark","title":"Building <Quenlark>","trail":"2/5","progress":40,"symbol":"hammer",)"
        R"("tint":"blue","lines":["Compiling  12 files"],"url":"https://example.com/build"},)"
        R"({"id":"B","type":"IslandAttributes","activityState":"active","relevanceScore":0.25,)"
        R"("name":"Quenlark","title":"Idle","trail":"","progress":null,"symbol":null,"tint":null,"lines":[],"url":null}]})");
    EXPECT_EQ(watchFormatOf("waybar"), WatchFormat::waybar);
    // An unknown word gives nullopt and no default format, so the caller has to deal with it.
    EXPECT_EQ(watchFormatOf("yaml"), std::nullopt);
}

} // namespace
