// The real tidewatch beside other processes that change its activity: what
// they did is what the helper's next change finds, and that change shows.
// Observed through activityctl, the log and the journal, each test with its
// own state folder and XDG_RUNTIME_DIR.

#include "tests/Support/ChildProcess.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>

using namespace test_support;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

std::string showing(const std::string& title)
{
    return R"({"show":true,"state":{"mode":"m","symbol":"bolt","trail":"1m","title":")" + title +
        R"(","lines":[{"symbol":"doc","text":"line"}],"tint":"blue","actions":[]}})";
}

json::value parsed(const json::value& v)
{
    return v.is_string() ? json::parse(v.get_string()) : v;
}

class TidewatchBesideOthers : public testing::Test {
protected:
    TemporaryFolder runtimeFolder {"tidewatch-store-runtime"};
    std::vector<std::unique_ptr<TemporaryFolder>> workFolders;
    std::vector<std::unique_ptr<ChildProcess>> helpers;

    ChildOptions options(const fs::path& folder) const
    {
        return {.environment = {"XDG_RUNTIME_DIR=" + runtimeFolder.path().string()}, .folder = folder};
    }

    // A state folder of its own, with the state file written.
    fs::path stateFile(const std::string& text)
    {
        workFolders.push_back(std::make_unique<TemporaryFolder>("tidewatch-store-work"));
        const auto path = workFolders.back()->path() / "state.json";
        writeState(path, text);
        return path;
    }

    static void writeState(const fs::path& path, const std::string& text)
    {
        const auto temporary = path.parent_path() / ".state.tmp";
        std::ofstream(temporary, std::ios::binary) << text;
        fs::rename(temporary, path);
    }

    ChildProcess& startOn(const fs::path& state)
    {
        helpers.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string> {TIDEWATCH_BIN, "--state", state.string()}, options(state.parent_path())));
        EXPECT_TRUE(helpers.back()->started());
        return *helpers.back();
    }

    void TearDown() override
    {
        for (auto& helper : helpers) {
            EXPECT_TRUE(helper->running()) << "a helper quit on its own";
            helper->kill(SIGKILL);
            helper->wait();
        }
    }

    ChildOutcome ctl(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), ACTIVITYCTL_BIN);
        return ChildProcess::run(std::move(arguments), options(runtimeFolder.path()));
    }

    json::array ctlJson(const std::string& command)
    {
        boost::system::error_code ec;
        auto value = json::parse(ctl({command, "--json"}).out, ec);
        return !ec && value.is_array() ? value.get_array() : json::array();
    }

    // The titles listed now, in list order.
    std::vector<std::string> listed()
    {
        std::vector<std::string> out;
        for (const auto& a : ctlJson("list"))
            out.emplace_back(parsed(a.at("contentState")).at("title").as_string());
        return out;
    }
    std::string firstId() { return std::string(ctlJson("list").at(0).at("id").as_string()); }

    // The journal in short: "request A", "dismiss", "end".
    std::vector<std::string> journal()
    {
        std::vector<std::string> out;
        for (const auto& e : ctlJson("journal")) {
            std::string line(e.at("event").as_string());
            if (const auto* state = e.as_object().if_contains("contentState"); state && !state->is_null())
                line += " " + std::string(parsed(*state).at("title").as_string());
            out.push_back(line);
        }
        return out;
    }

    static int shownLines(const fs::path& state)
    {
        const auto text = readText(state.parent_path() / "island-helper.log");
        int n = 0;
        for (std::size_t at = 0; (at = text.find(" shown\n", at)) != std::string::npos; ++at)
            ++n;
        return n;
    }
};

using Lines = std::vector<std::string>;

TEST_F(TidewatchBesideOthers, TheChangeAfterTheUserDismissedShowsAsANewActivity)
{
    const auto state = stateFile(showing("A"));
    startOn(state);
    ASSERT_TRUE(eventually([&] { return listed() == Lines {"A"}; }));
    const auto dismissed = ctl({"dismiss", firstId()});
    ASSERT_EQ(dismissed.status, 0) << dismissed.err;
    ASSERT_TRUE(listed().empty());

    writeState(state, showing("B"));
    ASSERT_TRUE(eventually([&] { return listed() == Lines {"B"}; })) << "the change after the dismissal was lost";
    EXPECT_EQ(journal(), (Lines {"request A", "dismiss", "request B"}));
    EXPECT_EQ(shownLines(state), 2);
}

TEST_F(TidewatchBesideOthers, TheChangeAfterAnotherHelperHidTheActivityShows)
{
    const auto state = stateFile(showing("A"));
    startOn(state);
    ASSERT_TRUE(eventually([&] { return listed() == Lines {"A"}; }));
    // A second helper of the application, whose document hides: it takes
    // over the listed activity and ends it.
    startOn(stateFile(R"({"show":false})"));
    ASSERT_TRUE(eventually([&] { return listed().empty(); }));

    writeState(state, showing("B"));
    ASSERT_TRUE(eventually([&] { return listed() == Lines {"B"}; })) << "the change after the end was lost";
    EXPECT_EQ(journal(), (Lines {"request A", "end", "request B"}));
    EXPECT_EQ(shownLines(state), 2);
}

// The store's folder removed while the helper runs (rm -rf, a cleanup
// script): the helper notices within a couple of seconds that its connection
// is to files that are gone, and what it shows from then on is in the store
// everyone else reads.
TEST_F(TidewatchBesideOthers, AfterTheStoreIsRemovedTheHelpersChangesShowInTheNewOne)
{
    const auto state = stateFile(showing("A"));
    startOn(state);
    ASSERT_TRUE(eventually([&] { return listed() == Lines {"A"}; }));
    fs::remove_all(runtimeFolder.path() / "live-activities");

    // Each poll a change of its own, as an application's progress would be.
    int n = 0;
    std::string title;
    ASSERT_TRUE(eventually(
        [&] {
            title = "B" + std::to_string(++n);
            writeState(state, showing(title));
            return eventually([&] { return listed() == Lines {title}; }, 200ms);
        },
        20s))
        << "no change after the removal reached the new store";
    const auto events = journal();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().rfind("request B", 0), 0u) << events.front();
    EXPECT_EQ(shownLines(state), 2);
}

// Nothing changes in the state file after the store went: what the helper
// shows comes back into the new store by itself, at its next look.
TEST_F(TidewatchBesideOthers, AfterTheStoreIsRemovedWhatTheHelperShowsComesBackUnchanged)
{
    const auto state = stateFile(showing("A"));
    startOn(state);
    ASSERT_TRUE(eventually([&] { return listed() == Lines {"A"}; }));
    fs::remove_all(runtimeFolder.path() / "live-activities");

    ASSERT_TRUE(eventually([&] { return listed() == Lines {"A"}; }, 20s))
        << "the unchanged state never reached the new store";
    EXPECT_EQ(journal(), (Lines {"request A"}));
    EXPECT_EQ(shownLines(state), 2);
}

} // namespace
