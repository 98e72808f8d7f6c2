// activityctl against a store in a temporary XDG_RUNTIME_DIR: the test
// process writes through the service, activityctl (another process) shows
// and changes what the user would.

#include "ActivityKit/ActivityStore.h"
#include "ActivityKit/DateText.h"

#include "tests/Platform/ActivityKit/RunStep.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

using namespace platform;
using namespace test_support;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// Shares one store between two processes: the test writes and reads through its own ActivityStore,
// and each ctl() call runs the command on the same folder. What one side changes must be visible
// to the other through the files alone.
class Activityctl : public ::testing::Test {
protected:
    // Puts the program in front of the arguments and runs it to its end. The command is told the
    // runtime folder and finds live-activities in it, the folder that store below is opened on.
    ChildOutcome ctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), ACTIVITYCTL);
        return ChildProcess::run(args, {.environment = {"XDG_RUNTIME_DIR=" + temp.path().string()}});
    }
    // Runs a command that must succeed and returns its standard output.
    std::string ok(std::vector<std::string> args)
    {
        // Uses EXPECT because a fatal assertion cannot leave a function that returns a value;
        // after a failure the caller still gets the output. Anything on standard error counts as a
        // failure too, even with status 0.
        auto f = ctl(args);
        EXPECT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(f.err, "");
        return f.out;
    }
    // Attributes and relevance are the same for every request, so tests differ in type, content
    // and stale date alone. A refused request throws instead of returning a record.
    ActivityRecord request(
        const std::string& type, const std::string& contentState, std::optional<Date> stale = {})
    {
        return store.request(type, R"({"name":"Quenlark"})", contentState, stale, 0.0);
    }

    // Declared before store, whose path is built from it, and therefore removed after the store is
    // gone.
    TemporaryFolder temp {"activityctl"};
    ActivityStore store {temp.path() / "live-activities"};
};

TEST_F(Activityctl, ListJsonShowsWhatAnotherProcessRequested)
{
    // An empty list is still valid JSON, so a script can parse it without a special case.
    EXPECT_EQ(ok({"list", "--json"}), "[]\n");
    // The 250 microseconds check that the fraction survives the store and the printing:
    // 4,000,000,000 s after the epoch is 2096-10-02 07:06:40, and the text must end in .000250Z.
    auto stale = Date(std::chrono::seconds(4'000'000'000)) + 250us;
    auto a = request("IslandAttributes", R"({"mode":"busy","lines":[],"actions":[]})", stale);
    auto b = request("OtherType", R"({"text":"two"})");

    auto listed = json::parse(ok({"list", "--json"}));
    json::value expected = json::array {
        json::object {{"id", a.id}, {"type", "IslandAttributes"}, {"activityState", "active"},
            {"attributes", {{"name", "Quenlark"}}},
            {"contentState", json::parse(R"({"mode":"busy","lines":[],"actions":[]})")},
            {"staleDate", "2096-10-02T07:06:40.000250Z"}, {"relevanceScore", 0}},
        json::object {{"id", b.id}, {"type", "OtherType"}, {"activityState", "active"},
            {"attributes", {{"name", "Quenlark"}}}, {"contentState", {{"text", "two"}}},
            {"staleDate", nullptr}, {"relevanceScore", 0}},
    };
    // Objects compare equal whatever the order of their keys, which is why the order is checked on
    // its own below.
    EXPECT_EQ(listed, expected);
    // Keys in the order given for the format.
    std::vector<std::string> keys;
    for (auto& [key, value] : listed.as_array()[0].as_object())
        keys.emplace_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> {
            "id", "type", "activityState", "attributes", "contentState", "staleDate", "relevanceScore"}));

    // The table shows each id as its unique prefix.
    auto text = ok({"list"});
    // The newline before and the blank after pin the id to the start of a row and to exactly eight
    // characters.
    EXPECT_NE(text.find("\n" + a.id.substr(0, 8) + " "), std::string::npos) << text;
    EXPECT_NE(text.find("\n" + b.id.substr(0, 8) + " "), std::string::npos) << text;
}

TEST_F(Activityctl, DismissTakesAnActivityOffTheScreen)
{
    auto a = request("IslandAttributes", R"({"text":"one"})");
    auto b = request("IslandAttributes", R"({"text":"two"})");
    ok({"dismiss", a.id});
    // The record stays in the store with a new state; it is the list that leaves it out.
    EXPECT_EQ(store.find(a.id)->state, ActivityState::dismissed);
    auto listed = json::parse(ok({"list", "--json"})).as_array();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("id"), json::value(b.id));
    // The command ran in another process, yet its event is the last one read back through this
    // store.
    EXPECT_EQ(store.journal().back().event, "dismiss");
}

TEST_F(Activityctl, DismissAllTakesEveryActivityOnScreenOff)
{
    // Having nothing to dismiss is no error: ok() demands status 0.
    EXPECT_EQ(ok({"dismiss", "--all"}), "Nothing to dismiss.\n");
    auto a = request("IslandAttributes", R"({"text":"one"})");
    auto b = request("OtherType", R"({"text":"two"})");
    auto ended = request("IslandAttributes", R"({"text":"three"})");
    auto late = request("IslandAttributes", R"({"text":"four"})");
    // Ended, but on screen for a while yet; and ended and gone.
    runStep([&] {
        // The end lies an hour ahead, so this activity has ended but is still shown and must be
        // dismissed with the rest.
        return store.end(ended.id, std::nullopt,
            ActivityUIDismissalPolicy::after(std::chrono::system_clock::now() + std::chrono::hours(1)));
    });
    runStep([&] { return store.end(late.id, std::nullopt, ActivityUIDismissalPolicy::immediate()); });
    // The lines follow the order of the requests. The fourth activity is missing because its
    // immediate end had already taken it off the screen.
    EXPECT_EQ(ok({"dismiss", "--all"}),
        "Dismissed " + a.id + ".\nDismissed " + b.id + ".\nDismissed " + ended.id + ".\n");
    for (const auto& id : {a.id, b.id, ended.id})
        EXPECT_EQ(store.find(id)->state, ActivityState::dismissed) << id;
    EXPECT_EQ(ok({"dismiss", "--all"}), "Nothing to dismiss.\n");
}

TEST_F(Activityctl, SwitchCommands)
{
    // The store has not been used by this test yet, and status must already name its path and
    // count nothing.
    auto status = json::parse(ok({"status", "--json"}));
    EXPECT_EQ(status, (json::object {{"enabled", true}, {"store", (temp.path() / "live-activities").string()}, {"listed", 0}}));
    request("IslandAttributes", R"({"text":"one"})");
    EXPECT_EQ(status.at("listed"), 0);
    EXPECT_EQ(json::parse(ok({"status", "--json"})).at("listed"), 1);
    EXPECT_EQ(ok({"status"}), "enabled\n");
    ok({"disable"});
    // The switch is kept in the store itself, so this process sees at once what the command turned
    // off.
    EXPECT_FALSE(store.areActivitiesEnabled());
    EXPECT_EQ(ok({"status"}), "disabled\n");
    EXPECT_EQ(json::parse(ok({"status", "--json"})).at("enabled"), false);
    ok({"enable"});
    EXPECT_TRUE(store.areActivitiesEnabled());
    EXPECT_EQ(ok({"status"}), "enabled\n");
}

TEST_F(Activityctl, JournalJson)
{
    auto a = request("IslandAttributes", R"({"text":"one"})");
    // 5000 letters exceed the limit of 4096 that the journal's error text names. The request
    // throws here, but the refusal is written down all the same, which makes it the second of
    // three events.
    EXPECT_THROW(request("IslandAttributes", "{\"text\":\"" + std::string(5000, 'x') + "\"}"), ActivityError);
    ok({"dismiss", a.id});

    auto journal = json::parse(ok({"journal", "--json"})).as_array();
    ASSERT_EQ(journal.size(), 3u);
    std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
    // Numbers start at 1 and rise by one without gaps, so the event at index 0 has seq 1. The type
    // is there even for the refused request.
    for (std::size_t i = 0; i < journal.size(); ++i) {
        auto& e = journal[i].as_object();
        EXPECT_EQ(e.at("seq"), json::value(std::int64_t(i + 1)));
        EXPECT_TRUE(std::regex_match(std::string(e.at("time").as_string()), utc)) << e.at("time");
        EXPECT_EQ(e.at("type"), json::value("IslandAttributes"));
    }
    EXPECT_EQ(journal[0].at("event"), json::value("request"));
    EXPECT_EQ(journal[0].at("id"), json::value(a.id));
    EXPECT_EQ(journal[0].at("contentState"), json::parse(R"({"text":"one"})"));
    EXPECT_EQ(journal[1].at("event"), json::value("refuse"));
    // A refused request never became an activity, so it has no id to show.
    EXPECT_TRUE(journal[1].at("id").is_null());
    EXPECT_NE(std::string(journal[1].at("error").as_string()).find("4096"), std::string::npos);
    EXPECT_EQ(journal[2].at("event"), json::value("dismiss"));

    auto text = ok({"journal"});
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4); // a heading and the events
}

TEST_F(Activityctl, JournalsLastEventsAndEventsSinceAMoment)
{
    auto a = request("IslandAttributes", R"({"text":"one"})");
    request("IslandAttributes", R"({"text":"two"})");
    request("IslandAttributes", R"({"text":"three"})");
    ok({"dismiss", a.id});
    // Four events in all: the three requests are 1 to 3 and the dismissal is 4. The expected lists
    // below are made of these numbers.
    const auto all = store.journal();
    ASSERT_EQ(all.size(), 4u);
    // Runs the journal with the given options and returns the sequence numbers alone, which is
    // enough to tell which events were chosen and in what order.
    auto seqs = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"journal", "--json"});
        std::vector<std::int64_t> got;
        // Kept in a variable because as_array() returns a reference into it; looping over a
        // temporary would leave that reference dangling.
        const auto events = json::parse(ok(args));
        for (auto& e : events.as_array())
            got.push_back(e.at("seq").as_int64());
        return got;
    };
    using Seqs = std::vector<std::int64_t>;
    EXPECT_EQ(seqs({"-n", "2"}), (Seqs {3, 4}));
    // The count may follow "=", follow the short option directly or stand as its own word. Zero
    // gives no events, and "all" or a number above the four there are gives everything.
    EXPECT_EQ(seqs({"--lines=3"}), (Seqs {2, 3, 4}));
    EXPECT_EQ(seqs({"-n0"}), Seqs {});
    EXPECT_EQ(seqs({"-n", "all"}), (Seqs {1, 2, 3, 4}));
    EXPECT_EQ(seqs({"-n", "9"}), (Seqs {1, 2, 3, 4}));
    // From a moment on, that moment included, as the journal writes it.
    EXPECT_EQ(seqs({"--since", utcText(all[2].time)}), (Seqs {3, 4}));
    // A day, a span back from now and a date in the far future: the first two lie before every
    // event, the last after them all.
    EXPECT_EQ(seqs({"--since", "yesterday"}), (Seqs {1, 2, 3, 4}));
    EXPECT_EQ(seqs({"--since", "-1h"}), (Seqs {1, 2, 3, 4}));
    EXPECT_EQ(seqs({"--since", "2999-01-01"}), Seqs {});
    // The two options combine: all four events are recent enough, and of those the last one is
    // kept.
    EXPECT_EQ(seqs({"--since", "yesterday", "-n", "1"}), (Seqs {4}));
    // The table: a heading and the rows asked for.
    auto text = ok({"journal", "-n", "2"});
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    // With no rows the heading is left out as well, and one sentence takes the table's place.
    EXPECT_EQ(ok({"journal", "--since", "2999-01-01"}), "No events.\n");
}

TEST_F(Activityctl, AFollowedJournalPrintsEachEventOnceAsItIsCommitted)
{
    const std::vector<std::string> environment {"XDG_RUNTIME_DIR=" + temp.path().string()};
    for (int i = 0; i < 12; ++i) // of several types: a type has at most five at once
        request("Type" + std::to_string(i), R"({"text":"old"})");
    // One object a line, starting with the last ten, as journalctl does.
    ChildProcess lines({ACTIVITYCTL, "journal", "--follow", "--json"}, {.environment = environment});
    std::vector<std::int64_t> seen;
    // Reads exactly the ten old events and no more, so the next line read from this process has to
    // be a new one.
    for (int i = 0; i < 10; ++i) {
        auto line = lines.readLine();
        ASSERT_TRUE(line) << lines.standardError();
        seen.push_back(json::parse(*line).at("seq").as_int64());
    }
    // Twelve requests were made, so the last ten are 3 to 12.
    EXPECT_EQ(seen.front(), 3);
    EXPECT_EQ(seen.back(), 12);

    ChildProcess table({ACTIVITYCTL, "journal", "-f", "-n", "1"}, {.environment = environment});
    auto heading = table.readLine();
    auto first = table.readLine();
    // The heading and the one old row are read before anything changes. That way the table's later
    // lines can be matched to the two events below.
    ASSERT_TRUE(heading && first) << table.standardError();

    auto a = request("IslandAttributes", R"({"title":"Building Quenlark","trail":"1/2"})");
    store.dismiss(a.id);
    // The lines must come in the order of the commits, and both carry the id of the new activity.
    for (const char* event : {"request", "dismiss"}) {
        auto line = lines.readLine();
        ASSERT_TRUE(line) << lines.standardError();
        auto e = json::parse(*line);
        EXPECT_EQ(e.at("event"), json::value(event));
        EXPECT_EQ(e.at("id"), json::value(a.id));
    }
    // Later rows line up under the heading printed at the start.
    auto row = table.readLine();
    // Column widths have to be settled when the heading is printed, since later rows are not known
    // then; a new row is checked against that first heading.
    ASSERT_TRUE(row) << table.standardError();
    EXPECT_EQ(row->find("request"), heading->find("EVENT")) << *heading << "\n" << *row;
    EXPECT_EQ(row->find(a.id.substr(0, 8)), heading->find("ID")) << *row;
    auto dismissed = table.readLine();
    ASSERT_TRUE(dismissed);
    EXPECT_NE(dismissed->find("dismiss"), std::string::npos);

    // Each follower gets a different signal, because both ways of stopping have to count as a
    // normal end with status 0.
    lines.kill(SIGTERM);
    table.kill(SIGINT);
    EXPECT_EQ(lines.wait(), 0);
    EXPECT_EQ(table.wait(), 0);
    // Each event once: nothing printed again at a later change.
    const std::string all = lines.standardOutput();
    // Ten old events and two new ones. The output is counted after the process has ended, so a
    // line printed late would be included.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 12) << all;
}

// A content goes by the title the extension draws of it; a type it does
// not draw by its name and the content as it stands.
TEST_F(Activityctl, TheJournalTableNamesEachContentByWhatItShows)
{
    // The content has the fields that the extension draws from, so the row shows its title and
    // neither the type nor the JSON.
    request("IslandAttributes",
        R"({"mode":"build","symbol":"hammer","trail":"2/5","title":"Building Quenlark","lines":[],"tint":"blue","actions":[]})");
    request("OtherType", R"({"title":"two"})");
    auto text = ok({"journal"});
    std::istringstream lines(text);
    std::string heading, first, second;
    std::getline(lines, heading);
    std::getline(lines, first);
    std::getline(lines, second);
    // regex_match has to cover the whole line, so anything printed after the title would fail. The
    // id takes eight characters here as in the list.
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(.*  request  \w{8}  Building Quenlark)"))) << first;
    EXPECT_TRUE(std::regex_match(second, std::regex(R"(.*  request  \w{8}  OtherType: \{"title":"two"\})")))
        << second;
}

TEST_F(Activityctl, BadInputIsOneLineAndChangesNothing)
{
    auto a = request("IslandAttributes", R"({"text":"one"})");
    // The revision is compared again after all cases, so a write by any of them would show even if
    // it left the activity as it was.
    auto before = store.revision();
    // Covers a missing or unknown command, unknown options, surplus or missing arguments, options
    // that exclude each other, and values that cannot be read, such as 30 February.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"list", "--yaml"},
        {"list", "extra"},
        {"journal", "--json", "extra"},
        {"dismiss"},
        {"dismiss", "no-such-id"},
        {"dismiss", a.id, "another"},
        {"dismiss", "--force", a.id},
        {"enable", "now"},
        {"disable", "--all"},
        {"status", "--yaml"},
        {"dismiss", "--all", a.id},
        {"lsit"},
        {"journal", "-n", "ten"},
        {"journal", "--since", "whenever"},
        {"journal", "--follow", "--since", "2026-02-30"},
        {"list", "--color=sometimes"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (auto& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        auto f = ctl(args);
        // The status is an optional, so it is asserted before it is dereferenced.
        ASSERT_TRUE(f.status);
        EXPECT_EQ(*f.status, 2); // bad input, as opposed to a store that cannot be used
        // Without any arguments just the status and the empty standard output are checked; the
        // one-line rule is for actual mistakes in the input.
        if (!args.empty()) {
            EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
            EXPECT_EQ(f.err.rfind("activityctl: ", 0), 0u) << f.err;
        }
        EXPECT_EQ(f.out, "");
    }
    EXPECT_EQ(store.revision(), before);
    EXPECT_EQ(store.find(a.id)->state, ActivityState::active);
    EXPECT_TRUE(store.areActivitiesEnabled());
}

TEST_F(Activityctl, UsageListsEveryCommand)
{
    auto text = ok({"help"});
    // Looks for the name at the start of an indented line, so a mention inside a sentence does not
    // count as being listed.
    for (const char* command :
        {"list", "journal", "dismiss", "enable", "disable", "status", "render", "serve"})
        EXPECT_NE(text.find("\n  " + std::string(command)), std::string::npos) << command;
}

TEST_F(Activityctl, EveryCommandsUsageAndTheVersion)
{
    // Includes notify, which the check of the general help above does not ask for.
    for (const char* command :
        {"list", "journal", "dismiss", "enable", "disable", "status", "render", "serve", "notify"}) {
        SCOPED_TRACE(command);
        auto byHelp = ok({"help", command});
        // rfind with position 0 tries the start of the text alone, so a result of 0 means "begins
        // with".
        EXPECT_EQ(byHelp.rfind("usage: activityctl " + std::string(command), 0), 0u) << byHelp;
        EXPECT_EQ(ok({command, "--help"}), byHelp);
        EXPECT_EQ(ok({command, "-h"}), byHelp);
    }
    auto version = ok({"--version"});
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(activityctl \d+\.\d+\.\d+\n)"))) << version;
    EXPECT_EQ(ok({"version"}), version);
}

TEST_F(Activityctl, ListIsATableOfShortIdsStatesTitlesTrailsAndAges)
{
    auto a = request("IslandAttributes",
        R"({"mode":"build","symbol":"hammer","trail":"2/5","title":"Building Quenlark","lines":[],"tint":"blue","actions":[]})");
    // Its stale date has already passed when it is requested, so the state reads "stale" while the
    // activity is still listed.
    auto b = request("IslandAttributes",
        R"({"mode":"export","symbol":"doc","trail":"40%","title":"Exporting","lines":[],"tint":"green","actions":[]})",
        Date(std::chrono::system_clock::now() - 1h)); // stale an hour ago
    // Titles and trails are what the widget extension draws: nothing for
    // what it does not draw.
    auto c = request("OtherType", R"({"title":"Not drawn","trail":"1/2"})");
    auto text = ok({"list"});
    std::istringstream lines(text);
    std::string heading, first, second, third, extra;
    std::getline(lines, heading);
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    // A fifth line would be a surplus row: the table is a heading and three activities.
    EXPECT_FALSE(std::getline(lines, extra)) << text;
    EXPECT_TRUE(std::regex_match(heading, std::regex(R"(ID +STATE +TITLE +TRAIL +AGE)"))) << heading;
    EXPECT_TRUE(std::regex_match(
        first, std::regex(a.id.substr(0, 8) + R"(  active  Building Quenlark  2/5    +\d+s)")))
        << first;
    // The state column is six wide for "active", with two blanks to the next column. "stale" is
    // one shorter and is therefore followed by three.
    EXPECT_TRUE(
        std::regex_match(second, std::regex(b.id.substr(0, 8) + R"(  stale   Exporting  +40%  +\d+s)")))
        << second;
    EXPECT_TRUE(std::regex_match(third, std::regex(c.id.substr(0, 8) + R"(  active  -  +-  +\d+s)"))) << third;
    // Columns line up: each heading starts where its cells do.
    EXPECT_EQ(heading.find("TITLE"), first.find("Building"));
    // The age is the last cell and holds no blank, so it starts right after the last blank of the
    // row.
    EXPECT_EQ(heading.find("AGE"), second.find_last_of(' ') + 1);
    EXPECT_EQ(text.find('\033'), std::string::npos); // not a terminal: no colour
}

TEST_F(Activityctl, ColourOnlyOnATerminalAndNeverWithNoColor)
{
    request("IslandAttributes", R"({"title":"Building","trail":"1/2"})");
    // `script` gives the command a terminal.
    auto onTerminal = [&](const std::string& environment, const std::string& options = "") {
        // The inner env first drops a NO_COLOR inherited from whoever runs the tests and then
        // applies the setting under test. With -e, script passes on the command's exit status, so
        // the check of f.status is about activityctl; the recording itself goes to /dev/null.
        auto f = ChildProcess::run({"/usr/bin/script", "-qec",
                                       "env -u NO_COLOR " + environment + " " + ACTIVITYCTL + " list " + options,
                                       "/dev/null"},
            {.environment = {"XDG_RUNTIME_DIR=" + temp.path().string(), "TERM=xterm"}});
        EXPECT_EQ(f.status, 0) << f.err;
        return f.out;
    };
    const std::string green = "\033[32mactive\033[0m";
    EXPECT_NE(onTerminal("").find(green), std::string::npos);
    EXPECT_EQ(onTerminal("NO_COLOR=1").find('\033'), std::string::npos);
    // A terminal that calls itself dumb gets no escape sequences, although it is a terminal.
    EXPECT_EQ(onTerminal("TERM=dumb").find('\033'), std::string::npos);
    // An empty NO_COLOR is no NO_COLOR.
    EXPECT_NE(onTerminal("NO_COLOR=").find(green), std::string::npos);
    // What the user asks for beats what the environment says.
    EXPECT_EQ(onTerminal("", "--color=never").find('\033'), std::string::npos);
    EXPECT_NE(onTerminal("NO_COLOR=1", "--color=always").find(green), std::string::npos);
    // The option is accepted before the command too, and without a value it means "always".
    EXPECT_NE(ok({"--color", "list"}).find(green), std::string::npos); // into a pipe, asked for
    // "auto" looks at the output, which is a pipe here, so it stays plain.
    EXPECT_EQ(ok({"list", "--color=auto"}).find('\033'), std::string::npos);
}

TEST_F(Activityctl, IdsAreTakenInAnyCaseAndAsAUniquePrefix)
{
    auto a = request("IslandAttributes", R"({"text":"one"})");
    auto b = request("IslandAttributes", R"({"text":"two"})");
    // Eight characters, as the list shows them, turned to lower case. The answer still prints the
    // whole id as the store holds it.
    std::string prefix = a.id.substr(0, 8);
    std::transform(
        prefix.begin(), prefix.end(), prefix.begin(), [](char c) { return char(std::tolower(c)); });
    EXPECT_EQ(ok({"dismiss", prefix}), "Dismissed " + a.id + ".\n");
    EXPECT_EQ(store.find(a.id)->state, ActivityState::dismissed);

    // Gone from the list: dismissing it again is bad input, in the same style
    // as every other mistake, and changes nothing.
    auto before = store.revision();
    // The full id and its prefix must fail alike, so neither form reaches a record that has left
    // the list.
    for (const std::string& again : {a.id, prefix}) {
        auto f = ctl({"dismiss", again});
        EXPECT_EQ(f.status, 2);
        EXPECT_EQ(f.out, "");
        EXPECT_EQ(f.err.rfind("activityctl: ", 0), 0u) << f.err;
        EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
    }
    // The message tells an activity that was dismissed before from an id that never existed.
    EXPECT_NE(ctl({"dismiss", a.id}).err.find("no longer listed"), std::string::npos);
    EXPECT_EQ(store.revision(), before);
    EXPECT_EQ(store.find(b.id)->state, ActivityState::active);
    // Too short a prefix names nothing, even when only one id starts so.
    EXPECT_EQ(ctl({"dismiss", b.id.substr(0, 7)}).status, 2);
    // Seven characters are one short of what the list shows, and the refusal must leave the
    // activity untouched.
    EXPECT_EQ(store.find(b.id)->state, ActivityState::active);
}

TEST_F(Activityctl, ErrorsShowNoLibraryInternals)
{
    // A port that is taken: the system's reason, not the library's source
    // location and error category.
    int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    // The port is left at zero, which lets the system choose a free one when the socket is bound.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof address;
    // Asks which port was chosen, in network byte order, hence ntohs below. The length is read and
    // written by the call, so it has to hold the size of the structure beforehand.
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The socket stays open until the command has ended; closing it earlier would free the port
    // and let the server start.
    auto f = ctl({"serve", "--port=" + std::to_string(ntohs(address.sin_port))});
    ::close(taken);
    // Status 1 stands for a failure while running; 2 is kept for bad input.
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
    EXPECT_NE(f.err.find("in use"), std::string::npos) << f.err;
    // Traces of a source file, a library or an error category in the message would show that an
    // exception's text was printed unchanged.
    for (const char* internal : {".hpp", ".cpp", "boost", "[system", "asio"})
        EXPECT_EQ(f.err.find(internal), std::string::npos) << f.err;
}

// Does not use the fixture, whose store member is set up on this path before the test body runs,
// while here a link has to stand there first.
TEST(ActivityctlStore, RefusedStoreIsReportedNotListedAsEmpty)
{
    TemporaryFolder temp("activityctl");
    // The target is an ordinary empty folder that could hold a store, so the link is the one
    // reason to refuse.
    std::filesystem::create_directory(temp.path() / "elsewhere");
    std::filesystem::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "live-activities");
    // Both reading and changing commands are tried: an empty list would wrongly say that there are
    // no activities, and enable would write.
    for (const char* command : {"list", "journal", "status", "enable"}) {
        SCOPED_TRACE(command);
        auto f = ChildProcess::run(
            {ACTIVITYCTL, command}, {.environment = {"XDG_RUNTIME_DIR=" + temp.path().string()}});
        EXPECT_EQ(f.status, 1);
        EXPECT_EQ(f.out, "");
        EXPECT_NE(f.err.find("symbolic link"), std::string::npos) << f.err;
        EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
    }
    // Nothing was created through the link, not even by enable.
    EXPECT_TRUE(std::filesystem::is_empty(temp.path() / "elsewhere"));
}

} // namespace
