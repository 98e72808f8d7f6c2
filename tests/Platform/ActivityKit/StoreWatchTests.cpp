// The store watch: commits by other processes and dates passing reach the
// callback; reads, and a cancelled watch, call nothing.

#include "ActivityKit/StoreWatch.h"

#include "App/Application.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/MainLoopDriver.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <fstream>

using namespace platform;
using namespace std::chrono_literals;
using test_support::runMainUntil;

namespace {

class StoreWatchTest : public ::testing::Test {
protected:
    test_support::TemporaryFolder temp {"storewatch"};
    std::filesystem::path folder = temp / "live-activities";
    int calls = 0;

    std::unique_ptr<StoreWatch> watch(std::function<void()> also = {})
    {
        auto w = StoreWatch::make(
            mainExecutor(),
            [this, also] {
                ++calls;
                if (also)
                    also();
            },
            folder);
        EXPECT_TRUE(w) << (w ? "" : w.error().description);
        return w ? std::move(w).value() : nullptr;
    }

    // Lets whatever is under way reach the loop. The tests that use it assert
    // that nothing happened, so a slow machine can only make them pass, never
    // fail for the wrong reason.
    void settle()
    {
        runMainUntil([] { return false; }, 200ms);
    }

    // Another process requests COUNT activities, ending each, then one that
    // it keeps; its id.
    std::string otherProcessCommits(int count)
    {
        auto done = test_support::ChildProcess::run(
            {STORE_WRITER, folder.string(), "Watched", std::to_string(count)});
        EXPECT_EQ(done.status, 0) << done.err;
        auto id = done.out;
        while (!id.empty() && id.back() == '\n')
            id.pop_back();
        return id;
    }
};

TEST_F(StoreWatchTest, ACommitByAnotherProcessCallsBack)
{
    auto w = watch();
    std::string id = otherProcessCommits(0);
    ASSERT_TRUE(runMainUntil([&] { return calls > 0; }));
    ActivityStore store(folder);
    ASSERT_EQ(store.listed().size(), 1u);
    EXPECT_EQ(store.listed()[0].id, id);
}

TEST_F(StoreWatchTest, ALinkHigherUpThePathIsFine)
{
    // Many systems link /home or the runtime folder: the store there is
    // watched like any other.
    std::filesystem::create_directory(temp / "real");
    std::filesystem::create_directory_symlink(temp / "real", temp / "linked");
    folder = temp / "linked" / "live-activities";
    otherProcessCommits(0); // the store exists before the watch starts
    auto w = watch();
    otherProcessCommits(0);
    ASSERT_TRUE(runMainUntil([&] { return calls > 0; }));
}

TEST_F(StoreWatchTest, TheLastOfManyCommitsIsNeverMissed)
{
    // Every callback looks at the store, as a surface does; after the
    // writer's last commit some callback must have seen the kept activity.
    ActivityStore store(folder);
    bool sawKept = false;
    auto w = watch([&] {
        auto listed = store.listed();
        sawKept = listed.size() == 1 && listed[0].contentState == R"({"text":"Watched-kept"})";
    });
    otherProcessCommits(40);
    EXPECT_TRUE(runMainUntil([&] { return sawKept; }));
    EXPECT_GE(calls, 1);
}

TEST_F(StoreWatchTest, DatesPassingCallBack)
{
    struct Case {
        const char* name;
        // Makes an activity whose state changes with time alone within a
        // second; true once that change is visible in the store.
        std::function<std::function<bool(ActivityStore&)>(ActivityStore&)> arrange;
    };
    const Case cases[] = {
        {"stale date",
            [](ActivityStore& store) {
                auto r = store.request("T", "{}", "{}", std::chrono::system_clock::now() + 400ms, 0);
                return std::function<bool(ActivityStore&)>(
                    [id = r.id](ActivityStore& s) { return s.find(id)->state == ActivityState::stale; });
            }},
        {"end of the time on screen",
            [](ActivityStore& store) {
                auto r = store.request("T", "{}", "{}", std::nullopt, 0);
                boost::asio::co_spawn(mainExecutor(),
                    store.end(r.id, std::nullopt,
                        ActivityUIDismissalPolicy::after(std::chrono::system_clock::now() + 400ms)),
                    boost::asio::detached);
                return std::function<bool(ActivityStore&)>(
                    [id = r.id](ActivityStore& s) { return s.find(id)->state == ActivityState::dismissed; });
            }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder = temp / std::to_string(++n);
        ActivityStore store(folder);
        std::function<bool(ActivityStore&)> changedWithTime;
        bool seenAtCall = false;
        auto w = watch([&] {
            if (changedWithTime && changedWithTime(store))
                seenAtCall = true;
        });
        changedWithTime = c.arrange(store);
        // The commits call back at once, the date once more when it passes;
        // the change is visible to the store's readers at that call.
        EXPECT_TRUE(runMainUntil([&] { return seenAtCall; }));
    }
}

TEST_F(StoreWatchTest, ReadsAndClosedConnectionsCallNothing)
{
    auto w = watch();
    {
        ActivityStore reader(folder);
        reader.listed();
        reader.journal();
        reader.revision();
    } // its connection closes, which may checkpoint the log
    settle();
    // One sentinel commit: exactly one call, its own.
    const int before = calls;
    ActivityStore(folder).setEnabled(false);
    ASSERT_TRUE(runMainUntil([&] { return calls > before; }));
    settle();
    EXPECT_EQ(calls, before + 1);
}

TEST_F(StoreWatchTest, NoCallAfterCancel)
{
    std::unique_ptr<StoreWatch> w;
    w = watch([&] { w->cancel(); }); // cancelled from inside its own callback
    ActivityStore store(folder);
    store.setEnabled(false);
    ASSERT_TRUE(runMainUntil([&] { return calls == 1; }));
    store.setEnabled(true);
    store.request("T", "{}", "{}", std::chrono::system_clock::now() + 50ms, 0);
    settle();
    EXPECT_EQ(calls, 1);
}

// The folder removed under a running surface: a change, after which the
// store reads as empty and is not made again by the surface; the store that
// the next writer makes is followed as before.
TEST_F(StoreWatchTest, TheStoresFolderRemovedReadsEmptyAndTheNextStoreIsFollowed)
{
    ActivityStore reader(folder); // a surface's own reading connection
    reader.request("T", "{}", R"({"text":"old"})", std::nullopt, 0);
    auto w = watch();
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(runMainUntil([&] { return calls >= 1; }));
    EXPECT_TRUE(reader.listed().empty()) << "read from the removed file";
    EXPECT_TRUE(reader.onScreen().empty());
    EXPECT_EQ(reader.activities("T").size(), 0u);
    settle();
    EXPECT_FALSE(std::filesystem::exists(folder)) << "a reader brought the store back";

    settle();
    const int before = calls;
    const std::string id = otherProcessCommits(0);
    ASSERT_TRUE(runMainUntil([&] { return calls > before; }));
    ASSERT_EQ(reader.listed().size(), 1u);
    EXPECT_EQ(reader.listed()[0].id, id);
}

// The folder removed and a fresh store made in it by another process at
// once, while the watch runs: the fresh store's first commit is reported
// however the removal and the making fall against the watch's wake-ups.
// Repeated, since any one round may miss the window.
TEST_F(StoreWatchTest, AStoreMadeAtOnceAfterItsFolderWasRemovedIsFollowed)
{
    ActivityStore reader(folder);
    reader.request("T", "{}", R"({"text":"old"})", std::nullopt, 0);
    std::string expected;
    bool seen = false;
    auto w = watch([&] {
        auto listed = reader.listed();
        seen = listed.size() == 1 && listed[0].contentState == expected;
    });
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string text = "Round" + std::to_string(round);
        expected = R"({"text":")" + text + R"(-kept"})";
        seen = false;
        std::filesystem::remove_all(folder);
        test_support::ChildProcess writer({STORE_WRITER, folder.string(), text, "0"});
        ASSERT_TRUE(runMainUntil([&] { return seen; }, 10s)) << "the fresh store's commit was not reported";
        ASSERT_EQ(writer.wait(), 0) << writer.standardError();
    }
}

// A new store made in place of the old one by another process (a new
// helper after the files were deleted): the watch calls back, and the
// surface's own connection reads the new store, not the deleted one.
TEST_F(StoreWatchTest, AStoreMadeAnewByAnotherProcessIsFollowed)
{
    ActivityStore reader(folder);
    reader.request("T", "{}", R"({"text":"old"})", std::nullopt, 0);
    auto w = watch();
    for (const char* name :
        {"activities.sqlite3", "activities.sqlite3-wal", "activities.sqlite3-shm", "activities.sqlite3-commit"})
        std::filesystem::remove(folder / name);
    const std::string id = otherProcessCommits(0);
    ASSERT_TRUE(runMainUntil([&] {
        auto listed = reader.listed();
        return calls > 0 && listed.size() == 1 && listed[0].id == id;
    }));
}

// Another program holding the store's write lock, writing into the log as
// it goes: the loop the watch runs on keeps running, and what was committed
// before is reported, as is what is committed once the lock is let go.
TEST_F(StoreWatchTest, AStoreHeldByAnotherProcessStallsNothing)
{
    ActivityStore store(folder);
    auto w = watch();
    test_support::ChildProcess locker({STORE_WRITER, folder.string(), "lock", "3"});
    ASSERT_EQ(locker.readLine(30s), "locked") << locker.standardError();

    // A timer ticking every 100 ms on the same loop, counting the ticks that
    // came while the lock was held: a watch waiting for the lock on the loop
    // lets none through.
    boost::asio::steady_timer tick(mainExecutor());
    int ticksWhileHeld = 0;
    std::function<void()> again = [&] {
        tick.expires_after(100ms);
        tick.async_wait([&](const boost::system::error_code& ec) {
            if (ec)
                return;
            if (locker.running())
                ++ticksWhileHeld;
            again();
        });
    };
    again();
    ASSERT_TRUE(runMainUntil([&] { return !locker.running(); }, 30s));
    tick.cancel();
    test_support::drainMain();
    EXPECT_GE(ticksWhileHeld, 5) << "the loop stood still while another process held the store";
    EXPECT_EQ(locker.wait(), 0);

    const int before = calls;
    store.setEnabled(false);
    EXPECT_TRUE(runMainUntil([&] { return calls > before; }));
}

TEST_F(StoreWatchTest, AnUnusableFolderIsRefusedWithAReason)
{
    std::filesystem::create_directories(temp.path());
    std::ofstream(folder) << "not a folder";
    auto w = StoreWatch::make(
        mainExecutor(), [] {}, folder);
    ASSERT_FALSE(w);
    const std::string& error = w.error().description;
    EXPECT_NE(error.find(folder.string()), std::string::npos) << error;
}

} // namespace
