/*
 * Drives the store of Live Activities on real SQLite files in temporary folders, partly by direct
 * calls and partly through Activity, whose request, update and end reach whichever store
 * setActivityService was last given. Updates and ends are coroutines on the main loop, so tests
 * run them with runStep, or spawn them detached and pump the loop until a flag is set. Other
 * processes are played by further ActivityStore objects or raw SQLite connections on the same
 * folder. Results are then read back from the records, the journal and, where it matters, the
 * database file itself. Most tests share one fixture with a clock set by hand; the StoreFolder
 * tests make their own folders.
 */
#include "ActivityKit/ActivityStore.h"
#include "ActivityKit/Sqlite.h"
#include "ActivityKit/StoreMemory.h"

#include "App/Application.h"
#include "tests/Platform/ActivityKit/RunStep.h"
#include "tests/Platform/ActivityKit/TestAttributes.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/MainLoopDriver.h"
#include "tests/Support/ScopedEnvironment.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using TestActivity = Activity<TestAttributes>;

namespace {

// Gives each test a store in a folder that does not exist yet. The store opens its database at
// first use and not in its constructor, so a test can lay down files or set conditions before the
// first call.
class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = temp.path() / "live-activities";
        // The clock is read through this at each call, so a test moves the store's time by
        // assigning to now, without sleeping.
        store = std::make_shared<ActivityStore>(folder, [this] { return now; });
        setActivityService(store);
    }
    // The service outlives a single test, so it is cleared before the members go: the store's
    // clock refers to this fixture.
    void TearDown() override { setActivityService(nullptr); }

    std::string stateText(const TestActivity& a)
    {
        // An unknown id gives an empty text, so a comparison fails with a readable message instead
        // of dereferencing nothing.
        auto record = store->find(a.id());
        return record ? record->contentState : "";
    }

    // The names of the journal's events, oldest first, for comparing a whole history at once.
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        for (auto& e : store->journal())
            out.push_back(e.event);
        return out;
    }

    // Members are destroyed in reverse order: the store goes before the clock value it reads and
    // before the folder its files are in.
    test_support::TemporaryFolder temp;
    fs::path folder;
    // 56 years of 365 days are 20440 days after the epoch, 14 leap days short of 2026-01-01:
    // 2025-12-18 at midnight. The odd microseconds make a lost digit in stored or printed times
    // show up.
    Date now = Date(std::chrono::hours(24 * 365 * 56)) + 123456us;
    std::shared_ptr<ActivityStore> store;
};

TEST_F(Store, MakesItsFolderPrivate)
{
    // Asking for the problem is what opens the store, so the folder and file looked at below exist
    // only after this line.
    EXPECT_FALSE(store->problem());
    struct stat st { };
    // lstat describes the folder's own entry; stat would follow a link and report its target.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(folder / ActivityStore::fileName));
}

// The other type is requested between two of the first, so the order checked below is that of the
// requests and not a grouping by type.
TEST_F(Store, ListedCoversEveryType)
{
    auto a = TestActivity::request({"a"}, content("one"));
    auto other = Activity<OtherAttributes>::request({"o"}, content("other"));
    auto b = TestActivity::request({"b"}, content("two"));
    auto all = store->listed();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, a.id());
    EXPECT_EQ(all[1].id, other.id());
    EXPECT_EQ(all[2].id, b.id());
}

TEST_F(Store, JournalsWhatChangedAndNotWhatWasIgnored)
{
    // Stale ten seconds on. The clock stands still until it is moved by hand, so the update and
    // the end that follow happen at this same instant.
    auto a = TestActivity::request({"a"}, content("one", now + 10s));
    runStep([&] { return a.update(content("two", now + 1h)); });
    runStep([&]() -> boost::asio::awaitable<void> {
        // The end comes first on purpose: the update after it must neither change the record nor
        // be journaled.
        co_await a.end(content("final"), ActivityUIDismissalPolicy::byDefault());
        co_await a.update(content("ignored"));
    });
    ASSERT_EQ(store->onScreen().size(), 1u);
    // An end with the default policy leaves the activity on screen for four hours from the end.
    EXPECT_EQ(store->onScreen()[0].dismissalDate, now + 4h);
    // Now equals the dismissal date exactly, and the activity is already off screen: the date
    // itself no longer counts as showing.
    now += 4h;
    EXPECT_TRUE(store->onScreen().empty());

    auto b = TestActivity::request({"b"}, content("one"));
    runStep([&] { return b.end(std::nullopt, ActivityUIDismissalPolicy::after(now + 24h)); });
    auto c = TestActivity::request({"c"}, content("one"));
    runStep([&] { return c.end(std::nullopt, ActivityUIDismissalPolicy::immediate()); });

    std::vector<std::string> expected {"request", "update", "end", "request", "end", "request", "end"};
    EXPECT_EQ(events(), expected); // the ignored update left no trace
    auto journal = store->journal();
    // Indexes 2, 4 and 6 are the three ends, one for each dismissal policy.
    EXPECT_EQ(journal[2].json()["contentState"], boost::json::parse(R"({"text":"final"})"));
    EXPECT_EQ(journal[2].json()["dismissalPolicy"], "default");
    EXPECT_EQ(journal[4].json()["dismissalPolicy"], "after");
    EXPECT_EQ(journal[6].json()["dismissalPolicy"], "immediate");
}

TEST_F(Store, RefusalsAreJournaled)
{
    std::string big;
    try {
        // The JSON form adds the 11 bytes of {"text":""} to the text, so 4086 characters make 4097
        // bytes, one more than the limit.
        TestActivity::request({"a"}, content(std::string(4086, 'x')));
    } catch (const ActivityError& e) {
        big = e.description();
    }
    // Still empty if the request was accepted, since only the handler fills it.
    ASSERT_FALSE(big.empty());
    auto journal = store->journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal.front().event, "refuse");
    EXPECT_EQ(journal.front().json()["error"], boost::json::value(big));
    // A refused request never became an activity, so its event has a type but no id.
    EXPECT_TRUE(journal.front().json()["id"].is_null());
    EXPECT_EQ(journal.front().type, "TestAttributes");
}

TEST_F(Store, AnotherProcessSeesTheSwitch)
{
    store->setEnabled(false);
    // A second store with its own connection to the same file, as another process would have.
    ActivityStore other(folder);
    EXPECT_FALSE(other.areActivitiesEnabled());
    store->setEnabled(true);
    // This store has already answered false once; an answer kept from that first read would be
    // wrong here.
    EXPECT_TRUE(other.areActivitiesEnabled());
}

TEST_F(Store, UserDismissalAndOpen)
{
    auto a = TestActivity::request({"a"}, content("one"));
    // The revision is what an observer compares to learn that something changed, so it must have
    // grown once the open and the dismissal are recorded.
    auto before = store->revision();
    store->recordOpen(a.id(), "https://example.com/x?y=1");
    store->dismiss(a.id());
    EXPECT_GT(store->revision(), before);
    EXPECT_EQ(a.activityState(), ActivityState::dismissed);
    // Dismissing twice and naming an unknown id are both errors. They add nothing to the journal,
    // which holds three events below: request, open and dismiss.
    EXPECT_THROW(store->dismiss(a.id()), ActivityError);
    EXPECT_THROW(store->dismiss("no-such-id"), ActivityError);
    EXPECT_THROW(store->recordOpen("no-such-id", "https://example.com"), ActivityError);

    auto journal = store->journal();
    ASSERT_EQ(journal.size(), 3u);
    auto open = journal[1].json();
    // Compares the serialized text, so the order of the keys and the six digits of the time are
    // checked too. A single open carries no count.
    EXPECT_EQ(boost::json::serialize(open),
        R"({"seq":2,"time":"2025-12-18T00:00:00.123456Z","event":"open","id":")" + a.id() +
            R"(","type":"TestAttributes","url":"https://example.com/x?y=1"})");
    EXPECT_EQ(journal[2].event, "dismiss");
}

TEST_F(Store, JournalKeepsTheLastThousandEvents)
{
    // Refusals of content of ever other sizes: each an event of its own.
    TestActivity::request({"a"}, content("one"));
    // The request is event 1 and the refusals are 2 to 1006. Keeping the last 1000 drops 1 to 6,
    // so the journal starts at 7. The sizes differ because equal refusals in a row would be folded
    // into one event.
    for (int i = 0; i < 1005; ++i)
        EXPECT_THROW(TestActivity::request({"a"}, content(std::string(4100 + i, 'x'))), ActivityError);
    auto journal = store->journal();
    ASSERT_EQ(journal.size(), ActivityStore::journalLimit);
    EXPECT_EQ(journal.front().seq, 7);
    EXPECT_EQ(journal.back().seq, 1006);
    // The last refusal has 4100 + 1004 characters, and 11 bytes of JSON around them make 5115.
    EXPECT_EQ(journal.back().details.at("error"),
        "The content state is 5115 bytes in its JSON form; at most 4096 bytes are allowed.");
}

// A notification daemon that sends the same action over and over, or many
// actions, must not push the activity's history out of the journal.
TEST_F(Store, OpensAreCountedAndCannotCrowdOutTheJournal)
{
    auto a = TestActivity::request({"a"}, content("one"));
    for (int i = 0; i < 2000; ++i)
        store->recordOpen(a.id(), "https://example.com/same");
    auto journal = store->journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1].event, "open");
    // Repeats of one URL raise the count of the existing event instead of adding events.
    EXPECT_EQ(journal[1].details.at("count"), 2000);

    // Now each URL is different, so folding equal opens is not enough: the opens' share of 100
    // events has to hold them back.
    for (int i = 0; i < 1500; ++i)
        store->recordOpen(a.id(), "https://example.com/" + std::to_string(i));
    journal = store->journal();
    ASSERT_EQ(journal.size(), 1u + 100u); // the request, and the opens' share
    EXPECT_EQ(journal.front().event, "request");
    EXPECT_EQ(journal.back().details.at("url"), "https://example.com/1499");
    // The repeated URL has one event and /0 to /98 take the other 99. From then on opens are
    // folded into the last event, which shows the newest URL: /98 to /1499 are 1402 opens, or 1500
    // - 98.
    EXPECT_EQ(journal.back().details.at("count"), 1500 - 98);

    // The rest of the history goes on, numbered in order.
    const auto before = journal.back().seq;
    runStep([&] { return a.update(content("two")); });
    // The update is numbered directly after the last open, and the request is still there: the
    // flood of opens cost the history nothing.
    EXPECT_EQ(store->journal().back().seq, before + 1);
    EXPECT_EQ(store->journal().front().event, "request");
}

TEST_F(Store, TheJournalStaysWithinItsBytes)
{
    // Every event's details are bounded: content states by the content
    // limit, URLs of opens likewise; so 1000 events of the largest kind are
    // the most the journal holds.
    auto a = TestActivity::request({"a"}, content("one"));
    // A URL over the limit is refused outright, not cut short, which is what bounds the size of an
    // open's event.
    EXPECT_THROW(store->recordOpen(a.id(), "https://example.com/" + std::string(5000, 'x')), ActivityError);
    runStep([&]() -> boost::asio::awaitable<void> {
        // Four digits, 4080 characters and 11 bytes of JSON make 4095 bytes at most, just inside
        // the limit. Each update is awaited before the next is issued, so none is overtaken and
        // each leaves its own event.
        for (int i = 0; i < 1100; ++i)
            co_await a.update(content(std::to_string(i) + std::string(4080, 'x')));
    });
    auto journal = store->journal();
    ASSERT_EQ(journal.size(), ActivityStore::journalLimit);
    std::size_t bytes = 0;
    for (const auto& e : journal)
        bytes += boost::json::serialize(e.json()).size();
    // The 256 bytes per event are room for what surrounds the content: number, time, event name,
    // id and type.
    EXPECT_LE(bytes, ActivityStore::journalLimit * (4096 + 256));
    EXPECT_EQ(journal.back().event, "update");

    // What the file keeps, not only what is shown: at most a small batch more.
    sqlite3* db = nullptr;
    // A connection of the test's own, read-only, counts the rows in the file; journal() could hide
    // surplus rows by returning no more than the limit.
    ASSERT_EQ(sqlite3_open_v2((folder / ActivityStore::fileName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM journal", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    // Old rows may be removed in batches, so up to 64 beyond the limit are accepted.
    EXPECT_LE(sqlite3_column_int64(count, 0), static_cast<std::int64_t>(ActivityStore::journalLimit + 64));
    sqlite3_finalize(count);
    sqlite3_close(db);
}

// An update has to give the main loop a turn even when the store is free, or a caller that updates
// in a loop would starve everything else there.
TEST_F(Store, UpdateLetsOtherMainThreadWorkRun)
{
    auto a = TestActivity::request({"a"}, content("one"));
    bool otherRan = false, otherRanFirst = false;
    runStep([&]() -> boost::asio::awaitable<void> {
        // Posted before the update starts, so it can run only if the update suspends.
        boost::asio::post(mainExecutor(), [&] { otherRan = true; });
        co_await a.update(content("two"));
        // Copied at the moment the update returns. Looking at otherRan after runStep would prove
        // nothing, as the posted work may run later anyway.
        otherRanFirst = otherRan;
    });
    EXPECT_TRUE(otherRanFirst);
    EXPECT_EQ(stateText(a), R"({"text":"two"})");
}

// Another process's connection that holds the store's write lock until
// released, as a long write elsewhere does.
class WriteLock {
public:
    // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
    // write. The store must have been used before this, so that the folder and the tables are
    // there.
    explicit WriteLock(const fs::path& folder)
    {
        EXPECT_EQ(sqlite3_open((folder / ActivityStore::fileName).c_str(), &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // Closing a connection with an open transaction rolls it back, so the lock also ends with the
    // object.
    ~WriteLock() { sqlite3_close(db_); }
    // Throws away whatever exec wrote, unless the test has sent COMMIT itself. After a COMMIT
    // there is nothing left to roll back.
    void release() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }
    // Writes straight into the tables, as damage would.
    void exec(const std::string& sql)
    {
        // Runs inside the transaction begun by the constructor: other connections see nothing of
        // it until exec("COMMIT"), which also lets the lock go. A failed assertion leaves only
        // this method, not the test.
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }

private:
    sqlite3* db_ = nullptr;
};

TEST_F(Store, ReadingNeverWaitsForAWriter)
{
    auto a = TestActivity::request({"a"}, content("one"));
    // Held to the end of the test. Both opening the store and reading from it must therefore
    // manage without the write lock.
    WriteLock lock(folder);
    // A fresh store, as a new activityctl process opens it.
    ActivityStore reader(folder);
    EXPECT_FALSE(reader.problem());
    EXPECT_EQ(reader.listed().size(), 1u);
    EXPECT_EQ(reader.journal().size(), 1u);
    EXPECT_TRUE(reader.areActivitiesEnabled());
    EXPECT_GT(reader.revision(), 0);
    EXPECT_TRUE(reader.find(a.id()));
}

// A surface records the opens it makes; another process holding the store
// must not stall the surface's loop for that line of the journal.
TEST_F(Store, AnOpenRecordedWhileAnotherProcessHoldsTheStoreWaitsForNobody)
{
    // Requested before the lock is taken, because a request has to write.
    auto a = TestActivity::request({"a"}, content("one"));
    auto lock = std::make_unique<WriteLock>(folder);
    // Waiting for the lock would end, after the store's busy timeout, in an
    // error: the lock is let go only further down.
    EXPECT_NO_THROW(store->recordOpen(a.id(), "https://example.com/while-held"));
    // Whether the id exists is still decided within the call, under the same lock: only the
    // writing of the line is put off.
    EXPECT_THROW(store->recordOpen("no-such-id", "https://example.com"), ActivityError);
    lock->release();
    // The call returned before its line was written, so the journal is polled until the line
    // lands.
    EXPECT_TRUE(test_support::eventually([&] { return events().back() == "open"; }));
    EXPECT_EQ(store->journal().back().details.at("url"), "https://example.com/while-held");
}

TEST_F(Store, UpdatesWaitForALockedStoreAndTheNewestLands)
{
    auto a = TestActivity::request({"a"}, content("one"));
    auto lock = std::make_unique<WriteLock>(folder);
    bool firstDone = false, lastDone = false;
    // The text is copied into the coroutine, whose frame outlives this call. The activity and the
    // flag are captured by reference and must last until the coroutine is done.
    auto spawnUpdate = [&](std::string text, bool& done) {
        boost::asio::co_spawn(
            mainExecutor(),
            [&a, text, &done]() -> boost::asio::awaitable<void> {
                co_await a.update(content(text));
                done = true;
            },
            boost::asio::detached);
    };
    spawnUpdate("two", firstDone);
    // Lets the update run up to the point where it finds the store locked, so that the next one
    // meets an update already waiting.
    test_support::drainMain();
    EXPECT_FALSE(firstDone);
    EXPECT_EQ(stateText(a), R"({"text":"one"})");
    spawnUpdate("three", lastDone);
    // The older content is overtaken: its caller is done, the newer waits.
    ASSERT_TRUE(test_support::runMainUntil([&] { return firstDone; }));
    EXPECT_FALSE(lastDone);

    lock->release();
    ASSERT_TRUE(test_support::runMainUntil([&] { return lastDone; }));
    EXPECT_EQ(stateText(a), R"({"text":"three"})");
    // Two updates were issued and one was written: the overtaken content appears neither in the
    // record nor in the journal.
    EXPECT_EQ(events(), (std::vector<std::string> {"request", "update"}));
    EXPECT_EQ(store->journal().back().details.at("contentState"), boost::json::parse(R"({"text":"three"})"));
}

// The journal carries an update's content state as the value it holds,
// however the caller spelled it; one that is not JSON, as its text.
TEST_F(Store, TheJournalCarriesTheContentStateAsItsValue)
{
    auto a = TestActivity::request({"a"}, content("one"));
    // Spacing and escapes are spellings of the same value and compare equal once parsed. The last
    // three are not one JSON document: plain words, two objects in a row, and an object cut short.
    // A parser that stops after the first object would wrongly accept the second of these.
    const struct {
        const char* text;
        boost::json::value journaled;
    } cases[] = {
        {R"({ "text" : "spaced" , "n" : [1, 2.5e3] })",
            boost::json::parse(R"({"text":"spaced","n":[1,2.5e3]})")},
        {R"({"text":"\u00e9t\u00e9"})", boost::json::parse(R"({"text":"été"})")},
        {"not json", boost::json::value("not json")},
        {R"({"a":1}{"b":2})", boost::json::value(R"({"a":1}{"b":2})")},
        {R"({"a":1)", boost::json::value(R"({"a":1)")},
    };
    for (const auto& c : cases) {
        now += 1s; // past the spacing of one activity's writes
        // Goes to the store directly, because content() builds its JSON itself and could not
        // produce these texts.
        runStep([&]() { return store->update(a.id(), c.text, std::nullopt, 0); });
        // The record keeps the caller's text byte for byte; only the journal holds the parsed
        // value.
        EXPECT_EQ(store->find(a.id())->contentState, c.text);
        const auto last = store->journal().back();
        EXPECT_EQ(last.event, "update") << c.text;
        EXPECT_EQ(last.details.at("contentState"), c.journaled) << c.text;
    }
}

// Updates issued faster than the store's spacing of one activity's writes,
// each by a step of its own that nothing waits for, as the helper issues them.
TEST_F(Store, ARapidRunOfUpdatesCostsFewWritesAndTheNewestLands)
{
    auto a = TestActivity::request({"a"}, content("zero"));
    constexpr int updates = 50;
    int done = 0;
    // The number is captured by value, since the coroutines may run after the loop has moved on.
    // The activity and the counter are shared by reference and outlive them.
    for (int i = 1; i <= updates; ++i)
        boost::asio::co_spawn(
            mainExecutor(),
            [&a, &done, i]() -> boost::asio::awaitable<void> {
                co_await a.update(content("n" + std::to_string(i)));
                ++done;
            },
            boost::asio::detached);
    // Each caller must come back, including those whose content was overtaken and never written.
    ASSERT_TRUE(test_support::runMainUntil([&] { return done == updates; }));
    EXPECT_EQ(stateText(a), R"({"text":"n50"})");
    const auto journaled = events();
    const auto written = std::count(journaled.begin(), journaled.end(), "update");
    EXPECT_GE(written, 1);
    // How many writes happen depends on timing, so only a bound is checked: at most 24 for 50
    // updates.
    EXPECT_LT(written, updates / 2) << "every caller's content was written";
    // Whatever was skipped in between, the last content issued has to be the last one written.
    EXPECT_EQ(store->journal().back().details.at("contentState"), boost::json::parse(R"({"text":"n50"})"));
}

TEST_F(Store, AnUpdateWaitingForItsSpacingLandsWithAnEndThatFollows)
{
    auto a = TestActivity::request({"a"}, content("one"));
    bool ended = false;
    boost::asio::co_spawn(
        mainExecutor(),
        [&a, &ended]() -> boost::asio::awaitable<void> {
            co_await a.update(content("two"));
            // Straight after a write: this update waits for its spacing,
            // and the end that follows takes it along.
            boost::asio::co_spawn(
                mainExecutor(), [&a]() { return a.update(content("three")); }, boost::asio::detached);
            // The update above was spawned and not awaited, so this end is issued while that
            // content is still pending. An end that overtook it would lose "three", because
            // updates after an end are ignored.
            co_await a.end(std::nullopt, ActivityUIDismissalPolicy::immediate());
            ended = true;
        },
        boost::asio::detached);
    ASSERT_TRUE(test_support::runMainUntil([&] { return ended; }));
    // The end brought no content of its own, so the final content is that of the update it took
    // along.
    EXPECT_EQ(stateText(a), R"({"text":"three"})");
    EXPECT_EQ(events(), (std::vector<std::string> {"request", "update", "update", "end"}));
}

TEST_F(Store, AWriteTheStoreCannotTakeForLongIsReportedAndTheContentStillLands)
{
    auto a = TestActivity::request({"a"}, content("one"));
    auto b = TestActivity::request({"b"}, content("one"));
    // Kept until both callers have been told of the failure, so neither write can succeed before
    // then.
    WriteLock lock(folder);
    std::optional<std::string> updateError, endError;
    bool updateDone = false, endDone = false;
    // Starts a step without waiting for it and notes its error. The step is copied into the
    // coroutine, because the argument is gone once this call returns; error and done stay with the
    // test.
    auto spawnStep = [](std::function<boost::asio::awaitable<void>()> step, std::optional<std::string>& error,
                         bool& done) {
        boost::asio::co_spawn(
            mainExecutor(),
            [step, &error, &done]() -> boost::asio::awaitable<void> {
                try {
                    co_await step();
                } catch (const ActivityError& e) {
                    error = e.description();
                }
                done = true;
            },
            boost::asio::detached);
    };
    spawnStep([&] { return a.update(content("two")); }, updateError, updateDone);
    spawnStep([&] { return b.end(std::nullopt, ActivityUIDismissalPolicy::immediate()); }, endError, endDone);
    // A longer limit than the default, because the store first goes on trying for a while before
    // it reports an error.
    ASSERT_TRUE(test_support::runMainUntil([&] { return updateDone && endDone; }, 60s));
    ASSERT_TRUE(updateError && endError);
    // rfind with position 0 matches only at the start of the text, so this checks the beginning of
    // the message.
    EXPECT_EQ(updateError->rfind("The Live Activity store could not take the update: ", 0), 0u)
        << *updateError;
    // SQLite's own reason is passed on after the store's words.
    EXPECT_NE(updateError->find("locked"), std::string::npos) << *updateError;
    EXPECT_EQ(endError->rfind("The Live Activity store could not take the end: ", 0), 0u) << *endError;

    // The end was given up; the content still waits for the store.
    lock.release();
    // An error from an update therefore does not mean that its content was dropped: it stays
    // pending and is written once the lock is gone.
    EXPECT_TRUE(test_support::eventually([&] { return stateText(a) == R"({"text":"two"})"; }));
    // The end is different: after its error nothing is pending, and a caller that still wants it
    // has to ask again.
    EXPECT_EQ(b.activityState(), ActivityState::active);
}

TEST_F(Store, ARunOfIdenticalRefusalsIsOneEventWithACount)
{
    // Five is the most allowed of one type, so each request from here on is refused.
    for (int i = 0; i < 5; ++i)
        TestActivity::request({"a"}, content("n"));
    auto refuse = [](std::string text) {
        EXPECT_THROW(TestActivity::request({"a"}, content(std::move(text))), ActivityError);
    };
    for (int i = 0; i < 3; ++i)
        refuse("sixth");
    // Breaks both rules, too many activities and too much content. The journal names the size, so
    // that is checked first.
    refuse(std::string(5000, 'x'));
    refuse("sixth");

    auto journal = store->journal();
    // Five requests, the three equal refusals as one event, the refusal for size, and the last
    // one. The last repeats an earlier error but starts a new event, since only neighbours are
    // folded.
    ASSERT_EQ(journal.size(), 8u);
    EXPECT_EQ(journal[5].event, "refuse");
    EXPECT_EQ(journal[5].details.at("count"), 3);
    EXPECT_EQ(journal[5].details.at("error"),
        "There are already 5 activities of type TestAttributes; end one before requesting another.");
    EXPECT_EQ(std::string(journal[6].details.at("error").as_string()).rfind("The content state is", 0), 0u);
    EXPECT_FALSE(journal[6].details.contains("count"));
    EXPECT_EQ(journal[7].details.at("error"), journal[5].details.at("error"));
    EXPECT_FALSE(journal[7].details.contains("count"));
}

TEST_F(Store, ARefusedUpdateIsJournaledAndKeepsTheContent)
{
    auto a = TestActivity::request({"a"}, content("one"));
    // The refusal reaches the caller as an exception out of the awaited update, and nothing is
    // left pending.
    EXPECT_THROW(runStep([&] { return a.update(content(std::string(5000, 'x'))); }), ActivityError);
    EXPECT_EQ(stateText(a), R"({"text":"one"})");
    auto journal = store->journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1].event, "refuse");
    // Unlike a refused request, a refused update concerns an existing activity, so its event
    // carries the id.
    EXPECT_EQ(journal[1].id, a.id());
    EXPECT_EQ(journal[1].details.at("error"),
        "The content state is 5011 bytes in its JSON form; at most 4096 bytes are allowed.");
}

TEST_F(Store, DatesFromADamagedStoreAreClamped)
{
    // One damaged row: the column to overwrite, the state to store beside it, and the state the
    // store should then report. The values are the ends of the 64-bit range, where date arithmetic
    // would overflow without clamping.
    struct Case {
        const char* name;
        const char* column;
        const char* state;
        std::int64_t value;
        ActivityState seen;
    };
    const Case cases[] = {
        {"far-future stale date", "stale_date", "active", INT64_MAX, ActivityState::active},
        {"stale date before any", "stale_date", "active", INT64_MIN, ActivityState::stale},
        {"ended, leaving in the far future", "dismissal_date", "ended", INT64_MAX, ActivityState::ended},
        {"ended, leaving before any date", "dismissal_date", "ended", INT64_MIN, ActivityState::dismissed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = TestActivity::request({"a"}, content("one"));
        {
            // The block closes this connection before the store reads again.
            WriteLock damage(folder);
            // The state is set along with the date, because a dismissal date matters only for an
            // activity that has ended.
            damage.exec(std::string("UPDATE activities SET ") + c.column + " = " + std::to_string(c.value) +
                ", state = '" + c.state + "' WHERE id = '" + a.id() + "'");
            // Each journal row gets the value as well, so that printing the times is tested with
            // it.
            damage.exec("UPDATE journal SET time = " + std::to_string(c.value));
            damage.exec("COMMIT");
        }
        auto found = store->find(a.id());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->state, c.seen);
        EXPECT_EQ(a.activityState(), c.seen);
        // A time such as 2025-12-18T00:00:00.123456Z has 27 characters. A year of more than four
        // digits or a sign would make it longer.
        for (const auto& e : store->journal())
            EXPECT_EQ(e.json()["time"].as_string().size(), 27u) << e.json()["time"];
        // Ends this case's activity, so the next one does not start beside it.
        runStep([&] { return a.end(std::nullopt, ActivityUIDismissalPolicy::immediate()); });
    }
}

// The helper asks for the state before each update: what another process
// did since this store last looked must be in that answer, or the content
// that follows a dismissal is written to a dismissed activity and lost.
TEST_F(Store, TheStateAskedBeforeAnUpdateIsWhatTheStoreHoldsNow)
{
    auto a = TestActivity::request({"a"}, content("one"));
    auto b = TestActivity::request({"b"}, content("one"));
    runStep([&] { return a.update(content("two")); }); // this store's own write: seen as it lands
    EXPECT_EQ(a.activityState(), ActivityState::active);
    EXPECT_EQ(b.activityState(), ActivityState::active);

    // A separate store on the same folder; the fixture's store is told nothing of what this one
    // does.
    ActivityStore elsewhere(folder);
    elsewhere.dismiss(a.id()); // the user, in another process
    EXPECT_EQ(a.activityState(), ActivityState::dismissed);
    // Noticing the change to one activity must leave the answer for the other as it was.
    EXPECT_EQ(b.activityState(), ActivityState::active);
    // A second change from outside, after this store has already looked again once: a single
    // refresh is not enough.
    runStep([&] { return elsewhere.end(b.id(), std::nullopt, ActivityUIDismissalPolicy::immediate()); });
    EXPECT_EQ(b.activityState(), ActivityState::dismissed);
    EXPECT_EQ(events(), (std::vector<std::string> {"request", "request", "update", "dismiss", "end"}));
}

// An update that waited, and found the activity dismissed by the time it
// was written, says that its content was not taken.
TEST_F(Store, AnUpdateThatFindsTheActivityGoneWhenWrittenSaysSo)
{
    auto a = TestActivity::request({"a"}, content("one"));
    runStep([&] { return a.update(content("two")); });
    // The normal case first, so that the false further down is a change and not the value it had
    // all along.
    EXPECT_TRUE(a.updateTaken());

    auto lock = std::make_unique<WriteLock>(folder);
    bool done = false;
    boost::asio::co_spawn(
        mainExecutor(),
        [&]() -> boost::asio::awaitable<void> {
            co_await a.update(content("three"));
            done = true;
        },
        boost::asio::detached);
    // Brings the update to the point where it waits for the lock.
    test_support::drainMain();
    EXPECT_EQ(a.activityState(), ActivityState::active);
    // The dismissal is written by the very transaction that holds the lock. Committing it shows
    // the dismissal and frees the store in one step, so the waiting update cannot slip in before
    // it.
    lock->exec("UPDATE activities SET state = 'dismissed' WHERE id = '" + a.id() + "'");
    lock->exec("COMMIT");
    ASSERT_TRUE(test_support::runMainUntil([&] { return done; }));
    EXPECT_FALSE(a.updateTaken());
    // The update returned without an exception, so updateTaken() is how a caller learns that
    // "three" was not stored.
    EXPECT_EQ(stateText(a), R"({"text":"two"})");
}

TEST_F(Store, AStoreOfANewerLayoutIsRefusedInOneLine)
{
    store->problem(); // made here
    {
        WriteLock raw(folder);
        // The layout number is SQLite's user_version, kept in the database file and changed under
        // the transaction like any other data, so it needs the COMMIT below.
        raw.exec("PRAGMA user_version = 7");
        raw.exec("COMMIT");
    }
    // A new store object, so that the number is read on a fresh opening.
    ActivityStore later(folder);
    auto problem = later.problem();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("layout 7"), std::string::npos) << *problem;
    EXPECT_NE(problem->find("newer version"), std::string::npos) << *problem;
    EXPECT_EQ(problem->find('\n'), std::string::npos) << *problem;
    // A store with a problem still throws on a request instead of writing to tables it does not
    // know.
    EXPECT_THROW(later.request("T", "{}", "{}", std::nullopt, 0), ActivityError);
    EXPECT_TRUE(fs::exists(folder / ActivityStore::fileName)); // left as it is
}

TEST_F(Store, AStoreOfTheUnnumberedLayoutIsBroughtUpToDate)
{
    // The fixture's store has not opened anything yet, so the old database can be put in place
    // first.
    fs::create_directory(folder, temp.path());
    // Set explicitly, since a folder that other users can enter is refused.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((folder / ActivityStore::fileName).c_str(), &raw), SQLITE_OK);
    // The script sets no user_version, which leaves it at 0. This layout numbers the journal with
    // AUTOINCREMENT and keeps the revision as a settings row; both are checked to be gone at the
    // end.
    ASSERT_EQ(sqlite3_exec(raw, R"(PRAGMA journal_mode=WAL;
        CREATE TABLE activities (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
            type TEXT NOT NULL, attributes TEXT NOT NULL, content_state TEXT NOT NULL, stale_date INTEGER,
            relevance REAL NOT NULL, state TEXT NOT NULL, dismissal_date INTEGER);
        CREATE INDEX activities_by_type ON activities(type, state);
        CREATE TABLE journal (seq INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL,
            event TEXT NOT NULL, id TEXT, type TEXT NOT NULL, details TEXT NOT NULL);
        CREATE TABLE settings (key TEXT PRIMARY KEY, value INTEGER NOT NULL);
        INSERT INTO settings VALUES ('enabled', 1), ('revision', 41);
        INSERT INTO activities VALUES (1, 'OLD-ID', 'TestAttributes', '{"name":"a"}', '{"text":"kept"}',
            NULL, 0, 'active', NULL);
        INSERT INTO journal VALUES (1, 0, 'request', 'OLD-ID', 'TestAttributes', '{}'),
            (2, 0, 'update', 'OLD-ID', 'TestAttributes', '{}');)",
                  nullptr, nullptr, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(raw);
    sqlite3_close(raw);

    // This first use converts the file. The activity and both journal rows must survive it.
    EXPECT_FALSE(store->problem()) << *store->problem();
    ASSERT_EQ(store->listed().size(), 1u);
    EXPECT_EQ(store->listed()[0].contentState, R"({"text":"kept"})");
    runStep([&] { return store->update("OLD-ID", R"({"text":"new"})", std::nullopt, 0); });
    const auto journal = store->journal();
    ASSERT_EQ(journal.size(), 3u);
    // Numbering goes on after the two old rows and does not start again at 1.
    EXPECT_EQ(journal[2].seq, 3);
    EXPECT_EQ(journal[2].event, "update");

    ASSERT_EQ(sqlite3_open((folder / ActivityStore::fileName).c_str(), &raw), SQLITE_OK);
    sqlite::Connection check(raw);
    sqlite::Statement version(check.get(), "PRAGMA user_version");
    ASSERT_TRUE(version.step());
    EXPECT_EQ(version.integer(0), 2);
    // Adds up two counts, so one zero shows both that no journal definition with AUTOINCREMENT is
    // left and that the revision row is gone.
    sqlite::Statement leftovers(check.get(),
        "SELECT (SELECT count(*) FROM sqlite_master WHERE sql LIKE '%journal%AUTOINCREMENT%') + "
        "(SELECT count(*) FROM settings WHERE key = 'revision')");
    ASSERT_TRUE(leftovers.step());
    EXPECT_EQ(leftovers.integer(0), 0);
}

TEST_F(Store, ADamagedStoreIsMovedAsideAndAFreshOneMade)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> damage;
    };
    const Case cases[] = {
        {"not a database",
            [](const fs::path& file) { std::ofstream(file, std::ios::binary) << std::string(8192, 'x'); }},
        {"a damaged page",
            [](const fs::path& file) {
                // Written back into the database file first, then a table's
                // page overwritten.
                sqlite3* raw = nullptr;
                sqlite3_open(file.c_str(), &raw);
                // Without this the good page could still be read from the write-ahead log, and the
                // damage would go unnoticed.
                sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
                sqlite3_close(raw);
                std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
                // The second page, with pages of 4096 bytes. The first, with the file header and
                // the schema, stays whole, so the file still looks like a database and the damage
                // shows only when its contents are read.
                f.seekp(4096);
                f << std::string(4096, '\xff');
            }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path where = temp.path() / std::to_string(++n);
        const fs::path file = where / ActivityStore::fileName;
        {
            // The block closes this store before its file is damaged.
            ActivityStore first(where);
            first.request("TestAttributes", "{}", R"({"text":"one"})", std::nullopt, 0);
        }
        c.damage(file);
        ActivityStore fresh(where);
        EXPECT_FALSE(fresh.problem()) << *fresh.problem();
        EXPECT_TRUE(fresh.listed().empty());
        const auto journal = fresh.journal();
        // The fresh journal begins with the reset itself, which names the file the old data was
        // moved to.
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].event, "reset");
        const std::string keptAs(journal[0].details.at("keptAs").as_string());
        EXPECT_EQ(keptAs.rfind("activities.sqlite3.corrupt-", 0), 0u) << keptAs;
        EXPECT_TRUE(fs::is_regular_file(where / keptAs));
        EXPECT_NO_THROW(fresh.request("TestAttributes", "{}", R"({"text":"two"})", std::nullopt, 0));
        // Opened once more from the file: the new activity was really stored, and the file is not
        // taken for damaged again.
        EXPECT_EQ(ActivityStore(where).listed().size(), 1u);
    }
}

// A store deleted or made anew while a long-lived process has it open: the
// process notices and uses what is there now, where other processes see
// what it does.
TEST_F(Store, AStoreReplacedUnderneathIsOpenedAgain)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> replace;
        // What the store reports for that activity after the replacement: dismissed when the files
        // now in place do not know its id, active when its data survived.
        ActivityState before; // of the activity requested before
    };
    const Case cases[] = {
        {"the folder removed", [](const fs::path& f) { fs::remove_all(f); }, ActivityState::dismissed},
        // The connection let go writes what its log held back into the
        // database, which is still the store's.
        {"its log and index removed",
            [](const fs::path& f) {
                fs::remove(f / "activities.sqlite3-wal");
                fs::remove(f / "activities.sqlite3-shm");
            },
            ActivityState::active},
        {"made anew by another process",
            [](const fs::path& f) {
                for (const char* name : {"activities.sqlite3", "activities.sqlite3-wal", "activities.sqlite3-shm"})
                    fs::remove(f / name);
                // The temporary store makes the new files, writes one activity and is gone at the
                // end of the statement, as a short-lived process would be.
                ActivityStore(f).request("TestAttributes", "{}", R"({"text":"theirs"})", std::nullopt, 0);
            },
            ActivityState::dismissed},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path where = temp.path() / std::to_string(++n);
        auto held = std::make_shared<ActivityStore>(where);
        // Activity goes through the service, so the store under test has to take the fixture's
        // place there.
        setActivityService(held);
        auto a = TestActivity::request({"a"}, content("one"));
        EXPECT_FALSE(held->storeWasReplaced());
        c.replace(where);
        // The call both looks and reopens: after it the store works on the files that are there
        // now.
        EXPECT_TRUE(held->storeWasReplaced());
        EXPECT_FALSE(held->storeWasReplaced()) << "told once";
        EXPECT_EQ(a.activityState(), c.before);
        auto b = TestActivity::request({"b"}, content("two"));
        std::vector<std::string> seen;
        // A separate store reads the folder, which shows that the request went to the present
        // files and not to deleted ones still held open.
        for (const auto& r : ActivityStore(where).listed())
            seen.push_back(r.contentState);
        // Only the last entry is compared, because the cases leave different activities before it:
        // none, "one" or "theirs".
        EXPECT_EQ(seen.back(), R"({"text":"two"})");
        EXPECT_EQ(held->find(b.id())->state, ActivityState::active);
    }
    setActivityService(store);
}

// A commit on the path every change takes never stops to write the log back
// into the database; a quiet spell does that.
TEST_F(Store, TheLogGoesBackIntoTheDatabaseOnceWorkHasSettled)
{
    TestActivity::request({"a"}, content("one"));
    const auto database = folder / ActivityStore::fileName;
    const auto log = folder / "activities.sqlite3-wal";
    const auto before = fs::file_size(database);
    // Refusals of ever other sizes: a commit each, a page of the log or so.
    for (int i = 0; i < 1500; ++i)
        EXPECT_THROW(TestActivity::request({"a"}, content(std::string(4100 + i, 'x'))), ActivityError);
    // A frame of the log is a 24-byte header and a 4096-byte page. SQLite by default writes the
    // log back at about 1000 pages and then reuses it from the start, so a log larger than this
    // shows that no commit did so.
    EXPECT_GT(fs::file_size(log), 1000u * (4096 + 24)) << "the log was written back at some commit";
    EXPECT_EQ(fs::file_size(database), before);

    // Stands for the quiet spell: besides giving back memory, this writes the log into the
    // database, which is why the file grows.
    releaseStoreMemory();
    EXPECT_GT(fs::file_size(database), before);
    // The last refusal has 4100 + 1499 characters, 5610 bytes with the JSON around them; it is
    // still found after the log was written back.
    EXPECT_EQ(store->journal().back().details.at("error"),
        "The content state is 5610 bytes in its JSON form; at most 4096 bytes are allowed.");
}

TEST_F(Store, CachedPagesGoBackAndOtherThreadsKeepTheirs)
{
    auto a = TestActivity::request({"a"}, content("one"));
    // Different URLs, so that each open is a row and there are some pages to cache.
    for (int i = 0; i < 50; ++i)
        store->recordOpen(a.id(), "u" + std::to_string(i));
    runStep([&] { return a.update(content("two")); });

    // Another thread's connection, in the middle of its work.
    std::mutex mutex;
    std::condition_variable changed;
    int stage = 0; // 1: it has read, 2: this thread has released
    int cachedBefore = 0, cachedAfter = 0;
    std::thread other([&] {
        sqlite3* raw = nullptr;
        sqlite3_open_v2((folder / ActivityStore::fileName).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        sqlite::Connection db(raw);
        // Reading through the journal fills this connection's own page cache.
        sqlite::Statement(db.get(), "SELECT count(*) FROM journal").step();
        int highest = 0;
        sqlite3_db_status(db.get(), SQLITE_DBSTATUS_CACHE_USED, &cachedBefore, &highest, 0);
        // The stage changes under the mutex and both sides wait on a condition over it, so a
        // notification sent before the other side waits is not lost.
        std::unique_lock lock(mutex);
        stage = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return stage == 2; });
        // Measured while the connection is still open and after the other thread's release.
        sqlite3_db_status(db.get(), SQLITE_DBSTATUS_CACHE_USED, &cachedAfter, &highest, 0);
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stage == 1; });
    }
    // Called while the other connection is idle but open, when a release that reached across
    // threads would empty its cache.
    const std::size_t freed = releaseStoreMemory();
    EXPECT_EQ(releaseStoreMemory(), 0u) << "nothing is left to give back";
    {
        std::lock_guard lock(mutex);
        stage = 2;
    }
    changed.notify_all();
    // After the join the two counts can be read without the mutex.
    other.join();
    EXPECT_GT(freed, 0u);
    EXPECT_GT(cachedBefore, 0);
    EXPECT_EQ(cachedAfter, cachedBefore);

    // Read again from the file when next needed.
    EXPECT_EQ(stateText(a), R"({"text":"two"})");
    runStep([&] { return a.update(content("three")); });
    EXPECT_EQ(stateText(a), R"({"text":"three"})");
    EXPECT_EQ(store->journal().back().event, "update");
}

TEST(StoreFolder, RefusedFolderFailsRequestsAndListsNothing)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* says; // what the description says of the folder or file
    };
    // A folder the store accepts, whatever the umask, so that in the cases using it only the
    // database file is at fault.
    auto privateFolder = [](const fs::path& f) {
        fs::create_directory(f);
        fs::permissions(f, fs::perms::owner_all, fs::perm_options::replace);
    };
    const Case cases[] = {
        {"symbolic link",
            [](const fs::path& f) {
                // The target is a real folder: the link alone is the reason for the refusal.
                fs::create_directory(f.parent_path() / "elsewhere");
                fs::create_directory_symlink(f.parent_path() / "elsewhere", f);
            },
            "is a symbolic link"},
        {"file", [](const fs::path& f) { std::fclose(std::fopen(f.c_str(), "w")); }, "is not a folder"},
        {"folder open to other users",
            [](const fs::path& f) {
                fs::create_directory(f);
                fs::permissions(f, fs::perms::all, fs::perm_options::replace);
            },
            "is open to other users (mode 0777); it must be private (0700)"},
        {"database file is a symbolic link",
            [&](const fs::path& f) {
                privateFolder(f);
                std::fclose(std::fopen((f.parent_path() / "planted").c_str(), "w"));
                fs::create_symlink(f.parent_path() / "planted", f / ActivityStore::fileName);
            },
            "activities.sqlite3 is a symbolic link"},
        {"database file is a folder",
            [&](const fs::path& f) {
                privateFolder(f);
                fs::create_directory(f / ActivityStore::fileName);
            },
            "activities.sqlite3 is not a regular file"},
        {"another user's folder",
            [](const fs::path& f) {
                fs::create_directory(f);
                ASSERT_EQ(::chown(f.c_str(), 4242, 4242), 0);
            },
            "belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a privileged test can give a folder away.
        if (::geteuid() != 0 && std::string(c.name) == "another user's folder")
            continue;
        test_support::TemporaryFolder temp;
        fs::path folder = temp.path() / "live-activities";
        c.make(folder);
        // Constructing the store on such a folder succeeds; the refusal comes out when it is asked
        // for its problem or used.
        auto store = std::make_shared<ActivityStore>(folder);
        ASSERT_TRUE(store->problem());
        EXPECT_NE(store->problem()->find(folder.string()), std::string::npos) << *store->problem();
        EXPECT_NE(store->problem()->find(c.says), std::string::npos) << *store->problem();
        // Asking for the activities of one type gives an empty list, while listed() below throws:
        // only the latter tells an unreadable store from an empty one.
        EXPECT_TRUE(store->activities("TestAttributes").empty());
        try {
            store->request("TestAttributes", "{}", "{}", std::nullopt, 0);
            // Reached only if the request did not throw.
            ADD_FAILURE() << "request went through";
        } catch (const ActivityError& e) {
            EXPECT_EQ(e.description().rfind("The Live Activity store cannot be written: ", 0), 0u)
                << e.description();
        }
        EXPECT_THROW(store->listed(), ActivityError);
        // symlink_status looks at the database file's own entry, so a link there does not count as
        // a file. Looking through the folder's path also shows that no database was made behind a
        // linked folder.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(folder / ActivityStore::fileName)));
    }
}

TEST(StoreFolder, LinksAboveTheFolderAreFine)
{
    test_support::TemporaryFolder temp;
    fs::create_directory(temp.path() / "real");
    // The link is the parent. Only the store's own folder and its database file must not be links,
    // so a linked home or runtime folder works.
    fs::create_directory_symlink(temp.path() / "real", temp.path() / "linked");
    ActivityStore store(temp.path() / "linked" / "live-activities");
    EXPECT_FALSE(store.problem()) << *store.problem();
    auto record = store.request("TestAttributes", "{}", R"({"text":"one"})", std::nullopt, 0);
    EXPECT_EQ(store.listed().size(), 1u);
    EXPECT_TRUE(fs::exists(temp.path() / "real" / "live-activities" / ActivityStore::fileName));
}

TEST(StoreFolder, AFolderMadeUnderAStrictUmaskIsStillUsable)
{
    test_support::TemporaryFolder temp;
    fs::path folder = temp.path() / "live-activities";
    const mode_t before = ::umask(0277); // mkdir alone would leave the owner unable to write
    ActivityStore store(folder);
    // The folder is made by this call, so it has to happen before the umask is put back. The umask
    // belongs to the whole process and is restored before the assertions, one of which can leave
    // the test early.
    auto problem = store.problem();
    ::umask(before);
    EXPECT_FALSE(problem) << *problem;
    struct stat st { };
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    // With this umask mkdir(0700) gives 0500, so the full mode shows that the permissions were set
    // after the folder was made.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(StoreFolder, DefaultLocation)
{
    test_support::TemporaryFolder temp;
    test_support::ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", temp.path().string());
    EXPECT_EQ(ActivityStore::defaultFolder(), temp.path() / "live-activities");
    // A fixed home makes the fallback predictable. The folder need not exist, since only the path
    // is worked out.
    test_support::ScopedEnvironmentVariable home("HOME", "/home/someone");
    // Empty, relative and missing: in each case the variable is set but names no usable folder,
    // and the fallback is the same as for an unset one.
    for (const char* unusable : {"", "relative/dir", "/no/such/folder"}) {
        runtime.set(unusable);
        EXPECT_EQ(ActivityStore::defaultFolder(), fs::path("/home/someone/.local/state/live-activities"));
    }
    runtime.set(std::nullopt);
    EXPECT_EQ(ActivityStore::defaultFolder(), fs::path("/home/someone/.local/state/live-activities"));
}

} // namespace
