#include "ActivityKit/ActivityStore.h"

#include "App/Application.h"
#include "tests/Platform/ActivityKit/TempFolder.h"
#include "tests/Platform/ActivityKit/TestAttributes.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using TestActivity = Activity<TestAttributes>;

namespace {

class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = temp.path() / "live-activities";
        store = std::make_shared<ActivityStore>(folder, [this] { return now; });
        setActivityService(store);
    }
    void TearDown() override { setActivityService(nullptr); }

    // Runs a step on the main loop to its end, with a generous bound.
    void await(std::function<boost::asio::awaitable<void>()> step)
    {
        bool done = false;
        boost::asio::co_spawn(
            mainExecutor(),
            [step, &done]() -> boost::asio::awaitable<void> {
                co_await step();
                EXPECT_TRUE(isMainThread());
                done = true;
            },
            boost::asio::detached);
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            mainRunLoop().restart();
            mainRunLoop().run_for(50ms);
        }
        ASSERT_TRUE(done) << "step did not complete";
    }

    std::string stateText(const TestActivity& a)
    {
        auto record = store->find(a.id());
        return record ? record->contentState : "";
    }

    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        for (auto& e : store->journal())
            out.push_back(e.event);
        return out;
    }

    TempFolder temp;
    fs::path folder;
    Date now = Date(std::chrono::hours(24 * 365 * 56)) + 123456us;
    std::shared_ptr<ActivityStore> store;
};

TEST_F(Store, MakesItsFolderPrivate)
{
    EXPECT_FALSE(store->problem());
    struct stat st { };
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(folder / ActivityStore::fileName));
}

TEST_F(Store, KeepsRecordsAndListsInRequestOrder)
{
    auto a = TestActivity::request({"a"}, content("one", now + 1h));
    auto other = Activity<OtherAttributes>::request({"o"}, content("other"));
    auto b = TestActivity::request({"b"}, content("two"));
    EXPECT_EQ(TestActivity::activities(), (std::vector<TestActivity> {a, b}));

    auto record = store->find(a.id());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->type, "TestAttributes");
    EXPECT_EQ(record->attributes, R"({"name":"a"})");
    EXPECT_EQ(record->contentState, R"({"text":"one"})");
    EXPECT_EQ(record->staleDate, now + 1h);
    EXPECT_EQ(record->state, ActivityState::active);

    auto all = store->listed();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].id, other.id());
    EXPECT_LT(all[0].order, all[1].order);
    EXPECT_NE(a.id(), b.id());
}

TEST_F(Store, StateRules)
{
    auto a = TestActivity::request({"a"}, content("one", now + 10s));
    now += 10s;
    EXPECT_EQ(a.activityState(), ActivityState::stale);
    EXPECT_EQ(TestActivity::activities().size(), 1u); // stale is still listed

    await([&] { return a.update(content("two", now + 1h)); });
    EXPECT_EQ(a.activityState(), ActivityState::active);
    EXPECT_EQ(stateText(a), R"({"text":"two"})");

    await([&]() -> boost::asio::awaitable<void> {
        co_await a.end(content("final"), ActivityUIDismissalPolicy::byDefault());
        co_await a.update(content("ignored"));
    });
    EXPECT_EQ(a.activityState(), ActivityState::ended);
    EXPECT_EQ(stateText(a), R"({"text":"final"})");
    EXPECT_TRUE(TestActivity::activities().empty());
    ASSERT_EQ(store->onScreen().size(), 1u);
    EXPECT_EQ(store->onScreen()[0].dismissalDate, now + 4h);

    now += 4h;
    EXPECT_EQ(a.activityState(), ActivityState::dismissed);
    EXPECT_TRUE(store->onScreen().empty());

    auto b = TestActivity::request({"b"}, content("one"));
    await([&] { return b.end(std::nullopt, ActivityUIDismissalPolicy::after(now + 24h)); });
    EXPECT_EQ(store->find(b.id())->dismissalDate, now + 4h);
    auto c = TestActivity::request({"c"}, content("one"));
    await([&] { return c.end(std::nullopt, ActivityUIDismissalPolicy::immediate()); });
    EXPECT_EQ(c.activityState(), ActivityState::dismissed);
    EXPECT_EQ(stateText(c), R"({"text":"one"})");

    std::vector<std::string> expected {"request", "update", "end", "request", "end", "request", "end"};
    EXPECT_EQ(events(), expected); // the ignored update left no trace
}

TEST_F(Store, RefusalsSayWhyAndAreJournaled)
{
    auto refusedWith = [](auto&& request) -> std::string {
        try {
            request();
        } catch (const ActivityError& e) {
            return e.description();
        }
        return "";
    };
    auto big = refusedWith([] { TestActivity::request({"a"}, content(std::string(4086, 'x'))); });
    EXPECT_EQ(big, "The content state is 4097 bytes in its JSON form; at most 4096 bytes are allowed.");
    EXPECT_NO_THROW(TestActivity::request({"a"}, content(std::string(4085, 'x'))));
    for (int i = 0; i < 4; ++i)
        TestActivity::request({"a"}, content("n"));
    auto sixth = refusedWith([] { TestActivity::request({"a"}, content("sixth")); });
    EXPECT_EQ(
        sixth, "There are already 5 activities of type TestAttributes; end one before requesting another.");
    EXPECT_EQ(TestActivity::activities().size(), 5u);

    // An ended one still on screen no longer counts.
    auto first = TestActivity::activities().front();
    await([&] { return first.end(std::nullopt, ActivityUIDismissalPolicy::byDefault()); });
    EXPECT_NO_THROW(TestActivity::request({"a"}, content("again")));

    auto journal = store->journal();
    ASSERT_EQ(journal.front().event, "refuse");
    EXPECT_EQ(journal.front().json()["error"], boost::json::value(big));
    EXPECT_TRUE(journal.front().json()["id"].is_null());
    EXPECT_EQ(journal.front().type, "TestAttributes");
}

TEST_F(Store, SwitchIsNotARefusal)
{
    EXPECT_TRUE(ActivityAuthorizationInfo().areActivitiesEnabled());
    store->setEnabled(false);
    EXPECT_FALSE(ActivityAuthorizationInfo().areActivitiesEnabled());
    EXPECT_NO_THROW(TestActivity::request({"a"}, content("one")));
    // Another process sees the switch.
    ActivityStore other(folder);
    EXPECT_FALSE(other.areActivitiesEnabled());
    store->setEnabled(true);
    EXPECT_TRUE(other.areActivitiesEnabled());
}

TEST_F(Store, UserDismissalAndOpen)
{
    auto a = TestActivity::request({"a"}, content("one"));
    auto before = store->revision();
    store->recordOpen(a.id(), "https://example.com/x?y=1");
    store->dismiss(a.id());
    EXPECT_GT(store->revision(), before);
    EXPECT_EQ(a.activityState(), ActivityState::dismissed);
    EXPECT_THROW(store->dismiss(a.id()), ActivityError);
    EXPECT_THROW(store->dismiss("no-such-id"), ActivityError);
    EXPECT_THROW(store->recordOpen("no-such-id", "https://example.com"), ActivityError);

    auto journal = store->journal();
    ASSERT_EQ(journal.size(), 3u);
    auto open = journal[1].json();
    EXPECT_EQ(boost::json::serialize(open),
        R"({"seq":2,"time":"2025-12-18T00:00:00.123456Z","event":"open","id":")" + a.id() +
            R"(","type":"TestAttributes","url":"https://example.com/x?y=1"})");
    EXPECT_EQ(journal[2].event, "dismiss");
}

TEST_F(Store, JournalKeepsTheLastThousandEvents)
{
    auto a = TestActivity::request({"a"}, content("one"));
    for (int i = 0; i < 1005; ++i)
        store->recordOpen(a.id(), "u" + std::to_string(i));
    auto journal = store->journal();
    ASSERT_EQ(journal.size(), ActivityStore::journalLimit);
    EXPECT_EQ(journal.front().seq, 7);
    EXPECT_EQ(journal.back().seq, 1006);
    EXPECT_EQ(journal.back().details.at("url"), boost::json::value("u1004"));
}

TEST_F(Store, UpdateLetsOtherMainThreadWorkRun)
{
    auto a = TestActivity::request({"a"}, content("one"));
    bool otherRan = false, otherRanFirst = false;
    await([&]() -> boost::asio::awaitable<void> {
        boost::asio::post(mainExecutor(), [&] { otherRan = true; });
        co_await a.update(content("two"));
        otherRanFirst = otherRan;
    });
    EXPECT_TRUE(otherRanFirst);
    EXPECT_EQ(stateText(a), R"({"text":"two"})");
}

TEST(StoreFolder, RefusedFolderFailsRequestsAndListsNothing)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"symbolic link",
            [](const fs::path& f) {
                fs::create_directory(f.parent_path() / "elsewhere");
                fs::create_directory_symlink(f.parent_path() / "elsewhere", f);
            }},
        {"file", [](const fs::path& f) { std::fclose(std::fopen(f.c_str(), "w")); }},
        {"another user's folder",
            [](const fs::path& f) {
                fs::create_directory(f);
                ASSERT_EQ(::chown(f.c_str(), 4242, 4242), 0);
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a privileged test can give a folder away.
        if (::geteuid() != 0 && std::string(c.name) == "another user's folder")
            continue;
        TempFolder temp;
        fs::path folder = temp.path() / "live-activities";
        c.make(folder);
        auto store = std::make_shared<ActivityStore>(folder);
        ASSERT_TRUE(store->problem());
        EXPECT_NE(store->problem()->find(folder.string()), std::string::npos) << *store->problem();
        EXPECT_TRUE(store->activities("TestAttributes").empty());
        try {
            store->request("TestAttributes", "{}", "{}", std::nullopt, 0);
            ADD_FAILURE() << "request went through";
        } catch (const ActivityError& e) {
            EXPECT_EQ(e.description().rfind("The Live Activity store cannot be written: the folder ", 0), 0u)
                << e.description();
        }
        EXPECT_THROW(store->listed(), ActivityError);
        EXPECT_FALSE(fs::exists(folder / ActivityStore::fileName));
    }
}

TEST(StoreFolder, DefaultLocation)
{
    TempFolder temp;
    ::setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1);
    EXPECT_EQ(ActivityStore::defaultFolder(), temp.path() / "live-activities");
    ::setenv("HOME", "/home/someone", 1);
    for (const char* unusable : {"", "relative/dir", "/no/such/folder"}) {
        ::setenv("XDG_RUNTIME_DIR", unusable, 1);
        EXPECT_EQ(ActivityStore::defaultFolder(), fs::path("/home/someone/.local/state/live-activities"));
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(ActivityStore::defaultFolder(), fs::path("/home/someone/.local/state/live-activities"));
}

} // namespace
