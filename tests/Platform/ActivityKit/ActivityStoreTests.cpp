#include "ActivityKit/ActivityStore.h"

#include "App/Application.h"
#include "tests/Platform/ActivityKit/RunStep.h"
#include "tests/Platform/ActivityKit/TestAttributes.h"
#include "tests/Support/ScopedEnvironment.h"
#include "tests/Support/TemporaryFolder.h"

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

    test_support::TemporaryFolder temp;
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
    auto a = TestActivity::request({"a"}, content("one", now + 10s));
    runStep([&] { return a.update(content("two", now + 1h)); });
    runStep([&]() -> boost::asio::awaitable<void> {
        co_await a.end(content("final"), ActivityUIDismissalPolicy::byDefault());
        co_await a.update(content("ignored"));
    });
    ASSERT_EQ(store->onScreen().size(), 1u);
    EXPECT_EQ(store->onScreen()[0].dismissalDate, now + 4h);
    now += 4h;
    EXPECT_TRUE(store->onScreen().empty());

    auto b = TestActivity::request({"b"}, content("one"));
    runStep([&] { return b.end(std::nullopt, ActivityUIDismissalPolicy::after(now + 24h)); });
    auto c = TestActivity::request({"c"}, content("one"));
    runStep([&] { return c.end(std::nullopt, ActivityUIDismissalPolicy::immediate()); });

    std::vector<std::string> expected {"request", "update", "end", "request", "end", "request", "end"};
    EXPECT_EQ(events(), expected); // the ignored update left no trace
    auto journal = store->journal();
    EXPECT_EQ(journal[2].json()["contentState"], boost::json::parse(R"({"text":"final"})"));
    EXPECT_EQ(journal[2].json()["dismissalPolicy"], "default");
    EXPECT_EQ(journal[4].json()["dismissalPolicy"], "after");
    EXPECT_EQ(journal[6].json()["dismissalPolicy"], "immediate");
}

TEST_F(Store, RefusalsAreJournaled)
{
    std::string big;
    try {
        TestActivity::request({"a"}, content(std::string(4086, 'x')));
    } catch (const ActivityError& e) {
        big = e.description();
    }
    ASSERT_FALSE(big.empty());
    auto journal = store->journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal.front().event, "refuse");
    EXPECT_EQ(journal.front().json()["error"], boost::json::value(big));
    EXPECT_TRUE(journal.front().json()["id"].is_null());
    EXPECT_EQ(journal.front().type, "TestAttributes");
}

TEST_F(Store, AnotherProcessSeesTheSwitch)
{
    store->setEnabled(false);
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
    runStep([&]() -> boost::asio::awaitable<void> {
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
        test_support::TemporaryFolder temp;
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
    test_support::TemporaryFolder temp;
    test_support::ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", temp.path().string());
    EXPECT_EQ(ActivityStore::defaultFolder(), temp.path() / "live-activities");
    test_support::ScopedEnvironmentVariable home("HOME", "/home/someone");
    for (const char* unusable : {"", "relative/dir", "/no/such/folder"}) {
        runtime.set(unusable);
        EXPECT_EQ(ActivityStore::defaultFolder(), fs::path("/home/someone/.local/state/live-activities"));
    }
    runtime.set(std::nullopt);
    EXPECT_EQ(ActivityStore::defaultFolder(), fs::path("/home/someone/.local/state/live-activities"));
}

} // namespace
