// The real tidewatch against real files, observed through activityctl, the
// log and its exit status. Each test has its own state folder and its own
// XDG_RUNTIME_DIR, so the user's store is never touched and tests run in
// parallel.

#include "tests/Support/ChildProcess.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <linux/sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>
#include <cstring>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

using namespace test_support;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

std::string stateJson(const std::string& title)
{
    return R"({"mode":"m","symbol":"bolt","trail":"1m","title":")" + title +
        R"(","lines":[{"symbol":"doc","text":"line"}],"tint":"blue","actions":[]})";
}
std::string showing(const std::string& title)
{
    return R"({"show":true,"state":)" + stateJson(title) + "}";
}

json::value parsed(const json::value& v)
{
    return v.is_string() ? json::parse(v.get_string()) : v;
}

// One listed activity: its id and the title of its content.
struct Listed {
    std::string id;
    std::string title;
    bool operator==(const Listed&) const = default;
};

class Tidewatch : public testing::Test {
protected:
    TemporaryFolder workFolder {"tidewatch-work"};
    TemporaryFolder runtimeFolder {"tidewatch-runtime"};
    const fs::path& work = workFolder.path();
    const fs::path& runtime = runtimeFolder.path();
    fs::path statePath = work / "state.json";
    ChildOptions options {.environment = {"XDG_RUNTIME_DIR=" + runtime.string()}, .folder = work};
    std::vector<std::unique_ptr<ChildProcess>> children;

    void TearDown() override
    {
        for (auto& child : children) {
            child->kill(SIGKILL);
            child->wait();
            // Nothing, ever, on the standard streams.
            EXPECT_EQ(child->standardOutput(), "");
            EXPECT_EQ(child->standardError(), "");
        }
    }

    ChildProcess& start(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), TIDEWATCH_BIN);
        children.push_back(std::make_unique<ChildProcess>(std::move(arguments), options));
        EXPECT_TRUE(children.back()->started());
        return *children.back();
    }
    ChildProcess& startOnState(std::vector<std::string> more = {})
    {
        std::vector<std::string> arguments {"--state", statePath.string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return start(std::move(arguments));
    }

    void writeState(const std::string& text)
    {
        const auto temporary = work / ".state.tmp";
        std::ofstream(temporary, std::ios::binary) << text;
        fs::rename(temporary, statePath);
    }

    json::array ctl(const std::string& command)
    {
        const auto out = ChildProcess::run({ACTIVITYCTL_BIN, command, "--json"}, options).out;
        boost::system::error_code ec;
        auto value = json::parse(out, ec);
        return !ec && value.is_array() ? value.get_array() : json::array();
    }

    std::vector<Listed> listed()
    {
        std::vector<Listed> out;
        for (const auto& a : ctl("list"))
            out.push_back({std::string(a.at("id").as_string()),
                std::string(parsed(a.at("contentState")).at("title").as_string())});
        return out;
    }

    // The journal in short: "request A", "update B", "end".
    std::vector<std::string> journal()
    {
        std::vector<std::string> out;
        for (const auto& e : ctl("journal")) {
            std::string line(e.at("event").as_string());
            if (const auto* state = e.as_object().if_contains("contentState"); state && !state->is_null())
                line += " " + std::string(parsed(*state).at("title").as_string());
            out.push_back(line);
        }
        return out;
    }

    bool listedTitles(const std::vector<std::string>& titles)
    {
        std::vector<std::string> now;
        for (const auto& a : listed())
            now.push_back(a.title);
        return now == titles;
    }

    std::string log() { return readText(work / "island-helper.log"); }
};

using Lines = std::vector<std::string>;

TEST_F(Tidewatch, WithoutArgumentsItQuitsAtOnceAndTouchesNothing)
{
    auto& helper = start({});
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_TRUE(fs::is_empty(runtime)); // not even the store was opened
}

TEST_F(Tidewatch, ShowsTheStateAndFollowsRenamesOverIt)
{
    writeState(showing("A"));
    auto& helper = startOnState();
    ASSERT_TRUE(eventually([&] { return listedTitles({"A"}); }));
    const auto id = listed().front().id;
    writeState(showing("B"));
    ASSERT_TRUE(eventually([&] { return listedTitles({"B"}); }));
    EXPECT_EQ(listed().front().id, id); // updated in place
    EXPECT_TRUE(helper.running());
    EXPECT_EQ(journal(), (Lines {"request A", "update B"}));
    const auto text = log();
    ASSERT_EQ(text.size(), 27u) << text;
    EXPECT_EQ(text.substr(20), " shown\n");
}

TEST_F(Tidewatch, ShowFalseEndsTheActivityAndTheHelperGoesOn)
{
    writeState(showing("A"));
    auto& helper = startOnState();
    ASSERT_TRUE(eventually([&] { return listedTitles({"A"}); }));
    writeState(R"({"show":false})");
    ASSERT_TRUE(eventually([&] { return listed().empty(); }));
    EXPECT_TRUE(helper.running());
    writeState(showing("A"));
    ASSERT_TRUE(eventually([&] { return listedTitles({"A"}); }));
    EXPECT_EQ(journal(), (Lines {"request A", "end", "request A"}));
}

TEST_F(Tidewatch, DeletingTheStateFileEndsEveryActivityAndTheProcess)
{
    writeState(showing("A"));
    auto& helper = startOnState();
    ASSERT_TRUE(eventually([&] { return listedTitles({"A"}); }));
    fs::remove(statePath);
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(journal(), (Lines {"request A", "end"}));
}

TEST_F(Tidewatch, TheParentGoneEndsEveryActivityAndTheProcess)
{
    ChildProcess parent({"/bin/sleep", "1000"}, options);
    ASSERT_TRUE(parent.started());
    writeState(showing("A"));
    auto& helper = startOnState({"--parent", std::to_string(parent.pid())});
    ASSERT_TRUE(eventually([&] { return listedTitles({"A"}); }));
    parent.kill(SIGKILL);
    parent.wait();
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_TRUE(listed().empty());
}

// The parent's number handed to an unrelated process after the parent has
// exited: the helper must not take that one for its parent. Asking for a
// given process id takes privileges (root in CI); elsewhere the test skips.
TEST_F(Tidewatch, AParentWhoseIdIsReusedByAnotherProcessCountsAsGone)
{
    ChildProcess parent({"/bin/sleep", "1000"}, options);
    ASSERT_TRUE(parent.started());
    const pid_t id = parent.pid();
    writeState(showing("A"));
    auto& helper = startOnState({"--parent", std::to_string(id)});
    ASSERT_TRUE(eventually([&] { return listedTitles({"A"}); }));
    // Stopped first, so that the parent is not gone before its number is
    // taken again: the helper's next tick sees only the newcomer.
    helper.kill(SIGSTOP);
    parent.kill(SIGKILL);
    parent.wait();

    clone_args arguments {};
    arguments.exit_signal = SIGCHLD;
    arguments.set_tid = reinterpret_cast<std::uintptr_t>(&id);
    arguments.set_tid_size = 1;
    const long newcomer = ::syscall(SYS_clone3, &arguments, sizeof arguments);
    if (newcomer == 0) {
        char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("1000"), nullptr};
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    const int error = errno;
    helper.kill(SIGCONT);
    if (newcomer < 0)
        GTEST_SKIP() << "cannot ask for a process id here: " << std::strerror(error);
    ASSERT_EQ(newcomer, id);
    const auto status = helper.wait(std::chrono::seconds(10));
    ::kill(id, SIGKILL);
    ::waitpid(id, nullptr, 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(listed().empty());
}

// Whether process `pid` has a handler of its own for `signal` (the mask of
// caught signals that the kernel shows for it).
bool catches(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// Two helpers on one state file never both drive its activity: the one that
// came second waits, touching nothing, and takes over once the first has
// gone. One that is told to stop, or whose parent goes, while it waits ends
// nothing, since the activity is not its own.
TEST_F(Tidewatch, ASecondHelperOnTheSameStateFileWaitsForTheFirstToGo)
{
    writeState(showing("A"));
    auto& first = startOnState();
    ASSERT_TRUE(eventually([&] { return listedTitles({"A"}); }));
    auto& second = startOnState();
    ChildProcess parent({"/bin/sleep", "1000"}, options);
    auto& third = startOnState({"--parent", std::to_string(parent.pid())});
    auto& fourth = startOnState();

    writeState(showing("B"));
    ASSERT_TRUE(eventually([&] { return listedTitles({"B"}); }));
    ASSERT_TRUE(eventually([&] { return catches(fourth.pid(), SIGTERM); })); // it has launched
    fourth.kill(SIGTERM);
    EXPECT_EQ(fourth.wait(), 0);
    parent.kill(SIGKILL);
    parent.wait();
    EXPECT_EQ(third.wait(), 0);
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
    EXPECT_TRUE(listedTitles({"B"}));
    EXPECT_EQ(journal(), (Lines {"request A", "update B"})); // only the first at work

    // The first killed, its activity left on screen: the second takes it over.
    first.kill(SIGKILL);
    first.wait();
    writeState(showing("C"));
    ASSERT_TRUE(eventually([&] { return listedTitles({"C"}); }));
    EXPECT_EQ(journal(), (Lines {"request A", "update B", "update C"}));
    EXPECT_TRUE(second.running());
}

TEST_F(Tidewatch, HelpersOnDifferentStateFilesShareTheActivityOfTheirType)
{
    writeState(showing("A"));
    auto& first = startOnState();
    ASSERT_TRUE(eventually([&] { return listedTitles({"A"}); }));
    const auto other = work / "other.json";
    std::ofstream(other, std::ios::binary) << showing("B");
    auto& second = start({"--state", other.string()});
    ASSERT_TRUE(eventually([&] { return listedTitles({"B"}); })); // adopted, then updated
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
    EXPECT_EQ(journal(), (Lines {"request A", "update B"}));
}

TEST_F(Tidewatch, AnActivityLeftByAKilledHelperIsAdoptedByTheNext)
{
    writeState(showing("A"));
    auto& first = startOnState();
    ASSERT_TRUE(eventually([&] { return listedTitles({"A"}); }));
    const auto id = listed().front().id;
    first.kill(SIGKILL);
    first.wait();
    ASSERT_TRUE(listedTitles({"A"})); // left on screen

    writeState(showing("B"));
    auto& second = startOnState();
    ASSERT_TRUE(eventually([&] { return listedTitles({"B"}); }));
    EXPECT_EQ(listed().front().id, id);
    EXPECT_TRUE(second.running());
    EXPECT_EQ(journal(), (Lines {"request A", "update B"}));
}

TEST_F(Tidewatch, InvalidDocumentsChangeNothing)
{
    writeState(showing("A"));
    auto& helper = startOnState();
    ASSERT_TRUE(eventually([&] { return listedTitles({"A"}); }));
    for (const auto* invalid :
        {"", "[]", "{\"show\":1}", "{\"show\":false,\"state\":{}}", "{\"show\":true,\"sta"})
        writeState(invalid);
    writeState(showing("B")); // the first change after them
    ASSERT_TRUE(eventually([&] { return listedTitles({"B"}); }));
    EXPECT_TRUE(helper.running());
    EXPECT_EQ(journal(), (Lines {"request A", "update B"}));
}

TEST_F(Tidewatch, SurvivesAStormOfRenames)
{
    writeState(showing("start"));
    auto& helper = startOnState();
    ASSERT_TRUE(eventually([&] { return listedTitles({"start"}); }));
    // The store opens what it needs for updates on the first one.
    writeState(showing("warm"));
    ASSERT_TRUE(eventually([&] { return listedTitles({"warm"}); }));
    // The helper holds a descriptor for a moment whenever it reads the file;
    // its steady count is the least of a run of samples.
    const auto steadyDescriptors = [&] {
        std::size_t least = SIZE_MAX;
        for (int i = 0; i < 100; ++i)
            least = std::min(least, helper.openDescriptors());
        return least;
    };
    const auto baseline = steadyDescriptors();

    std::atomic<bool> writing = true;
    std::size_t most = baseline;
    std::thread sampler([&] {
        while (writing)
            most = std::max(most, helper.openDescriptors());
    });
    for (int i = 0; i < 3000; ++i)
        writeState(showing("state " + std::to_string(i)));
    writeState(showing("final"));
    writing = false;
    sampler.join();

    ASSERT_TRUE(eventually([&] { return listedTitles({"final"}); }));
    EXPECT_TRUE(helper.running());
    EXPECT_EQ(listed().size(), 1u);
    // Reading the file and writing the store take a descriptor or two for a
    // moment; none may stay.
    EXPECT_LE(most, baseline + 4);
    EXPECT_TRUE(eventually([&] { return steadyDescriptors() == baseline; }));
    EXPECT_LE(log().size(), 64000u + 64u);
}

// None of these may hang the helper or have it read without end: each is a
// file that cannot be read, so the helper ends as for a deleted one.
TEST_F(Tidewatch, AStatePathThatIsNotARegularFileEndsTheHelper)
{
    const struct {
        const char* name;
        std::function<void(const fs::path& temporary)> make; // then renamed over the state file
    } cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeState(showing("A"));
        auto& helper = startOnState();
        ASSERT_TRUE(eventually([&] { return listedTitles({"A"}); }));
        const auto temporary = work / ".replacement";
        c.make(temporary);
        fs::remove(statePath);
        fs::rename(temporary, statePath);
        EXPECT_EQ(helper.wait(), 0);
        EXPECT_TRUE(listed().empty());
        fs::remove_all(statePath);
    }
}

TEST_F(Tidewatch, AStateFileOverTheBoundIsIgnoredAndTheNextGoodOneShows)
{
    writeState(showing("A"));
    auto& helper = startOnState();
    ASSERT_TRUE(eventually([&] { return listedTitles({"A"}); }));
    // Valid JSON, but no state is a mebibyte: not a document to decode.
    writeState(R"({"show":true,"state":)" + stateJson(std::string(1 << 20, 'x')) + "}");
    writeState(showing("B"));
    ASSERT_TRUE(eventually([&] { return listedTitles({"B"}); }));
    EXPECT_TRUE(helper.running());
    EXPECT_EQ(journal(), (Lines {"request A", "update B"}));
}

// A logout, Ctrl-C and a service manager's stop are the parent going away.
TEST_F(Tidewatch, TerminatingSignalsEndEveryActivityAndTheProcess)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        writeState(showing("A"));
        auto& helper = startOnState();
        ASSERT_TRUE(eventually([&] { return listedTitles({"A"}); }));
        helper.kill(signal);
        EXPECT_EQ(helper.wait(), 0);
        EXPECT_TRUE(listed().empty());
    }
}

// Another process holding the store's write lock, as a test can.
class StoreHolder {
public:
    explicit StoreHolder(const fs::path& runtime)
    {
        const auto file = runtime / "live-activities/activities.sqlite3";
        held_ = sqlite3_open(file.c_str(), &db_) == SQLITE_OK &&
            sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~StoreHolder()
    {
        release();
        sqlite3_close(db_);
    }
    bool held() const { return held_; }
    void release()
    {
        if (held_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        held_ = false;
    }

private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

// A service manager's stop while another process holds the store for longer
// than the service itself retries an end (about 10 s): the helper keeps
// trying, and the activity is gone once the store is free.
TEST_F(Tidewatch, AStopWhileTheStoreIsHeldPastTheServicesRetriesStillEndsTheActivity)
{
    writeState(showing("A"));
    auto& helper = startOnState();
    ASSERT_TRUE(eventually([&] { return listedTitles({"A"}); }));

    StoreHolder holder(runtime);
    ASSERT_TRUE(holder.held());
    helper.kill(SIGTERM);
    // Held well past the service's own retries, and well within a stop's.
    std::this_thread::sleep_for(15s);
    EXPECT_TRUE(helper.running());
    holder.release();
    EXPECT_EQ(helper.wait(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(log().find("could not end"), std::string::npos) << log();
}

// A store held for longer than a stop allows: the helper still quits, and
// says what it could not do.
TEST_F(Tidewatch, AnEndTheStoreCannotTakeIsLoggedAndTheHelperStillQuits)
{
    writeState(showing("A"));
    auto& helper = startOnState();
    ASSERT_TRUE(eventually([&] { return listedTitles({"A"}); }));

    StoreHolder holder(runtime);
    ASSERT_TRUE(holder.held());
    fs::remove(statePath);
    EXPECT_EQ(helper.wait(std::chrono::seconds(50)), 0);
    holder.release();

    const auto text = log();
    EXPECT_NE(text.find(" could not end the Live Activity: "), std::string::npos) << text;
}

} // namespace
