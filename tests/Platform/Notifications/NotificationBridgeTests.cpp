// The bridge's decisions against a daemon the test answers by hand: what
// it sends when answers come late, fail, or belong to a daemon that has
// gone. (The real daemon's side is in NotifyCommandTests.)

#include "Notifications/NotificationBridge.h"

#include "tests/Support/TemporaryFolder.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <sstream>

using namespace platform;
using namespace platform::notifications;

namespace {

class FakeDaemon final : public NotificationDaemon {
public:
    struct Call {
        std::string member; // Notify or CloseNotification
        std::uint32_t id = 0; // replaces_id, or the id closed
        std::string summary;
        NotifyDone done;
    };
    bool here = true;
    std::vector<std::string> capabilityNames {"body", "actions"};
    std::vector<Call> calls;

    bool present() const override { return here; }
    void capabilities(CapabilitiesDone done) override { done(capabilityNames, ""); }
    void notify(const DesktopNotification& n, std::uint32_t replacesId, NotifyDone done) override
    {
        calls.push_back({"Notify", replacesId, n.summary, std::move(done)});
    }
    void close(std::uint32_t id) override { calls.push_back({"CloseNotification", id, "", {}}); }
    void closeAndWait(const std::vector<std::uint32_t>& ids) override
    {
        for (auto id : ids)
            close(id);
    }

    // Answers the Notify call at `index` with an id, or an error.
    void answer(std::size_t index, std::optional<std::uint32_t> id, const std::string& error = "")
    {
        auto done = std::move(calls.at(index).done);
        ASSERT_TRUE(done) << "call " << index << " was answered already";
        done(id, error);
    }
};

class NotificationBridgeTest : public ::testing::Test {
protected:
    test_support::TemporaryFolder temp {"bridge"};
    ActivityStore store {temp / "live-activities"};
    std::ostringstream log;
    FakeDaemon daemon;
    NotificationBridge bridge {{
        store,
        // Draws a heading row from the state's title, as the extension would.
        [](const std::string&, const std::string& contentState) {
            auto title = boost::json::parse(contentState).at("title");
            auto text = boost::json::object {{"kind", "Text"}, {"args", {{"text", title}}}};
            auto lockScreen =
                boost::json::object {{"kind", "VStack"}, {"children", boost::json::array {text}}};
            return Presentations {
                boost::json::serialize(boost::json::object {{"lockScreen", lockScreen}}), ""};
        },
        [](std::string_view) {
            return OpenURLResult {true, ""};
        },
        {},
        log,
    }};

    void SetUp() override
    {
        bridge.attach(daemon);
        bridge.daemonAppeared();
    }

    std::string show(const std::string& title)
    {
        auto id =
            store.request("T", R"({"name":"App"})", R"({"title":")" + title + R"("})", std::nullopt, 0).id;
        bridge.storeChanged();
        return id;
    }

    void retitle(const std::string& id, const std::string& title)
    {
        bool done = false;
        auto step = store.update(id, R"({"title":")" + title + R"("})", std::nullopt, 0);
        boost::asio::io_context io;
        boost::asio::co_spawn(io, std::move(step), [&](std::exception_ptr) { done = true; });
        io.run();
        ASSERT_TRUE(done);
        bridge.storeChanged();
    }

    std::vector<std::string> sent() const
    {
        std::vector<std::string> out;
        for (const auto& c : daemon.calls)
            out.push_back(c.member + " " + std::to_string(c.id) + (c.summary.empty() ? "" : " " + c.summary));
        return out;
    }
};

TEST_F(NotificationBridgeTest, AChangeWhileNotifyIsOnItsWayReplacesWhatItShowed)
{
    const auto id = show("one");
    retitle(id, "two"); // before the daemon answered the first
    EXPECT_EQ(sent(), (std::vector<std::string> {"Notify 0 one"}));
    daemon.answer(0, 7);
    EXPECT_EQ(sent(), (std::vector<std::string> {"Notify 0 one", "Notify 7 two"}));
    daemon.answer(1, 7);
    bridge.storeChanged(); // nothing new
    EXPECT_EQ(daemon.calls.size(), 2u);
}

TEST_F(NotificationBridgeTest, ARefusedNotifyIsLoggedOnceAndTriedAgainAtTheNextChange)
{
    const auto id = show("one");
    daemon.answer(0, std::nullopt, "org.example.Error: no room");
    EXPECT_EQ(log.str(),
        "activityctl notify: the notification daemon refused a notification: "
        "org.example.Error: no room\n");
    EXPECT_EQ(daemon.calls.size(), 1u); // nothing runs by itself: no loop of retries
    retitle(id, "two");
    ASSERT_EQ(sent(), (std::vector<std::string> {"Notify 0 one", "Notify 0 two"}));
    daemon.answer(1, std::nullopt, "org.example.Error: still no room");
    const std::string text = log.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(NotificationBridgeTest, AnActivityThatEndsWhileItsNotifyIsOnItsWayIsClosedOnTheAnswer)
{
    const auto id = show("one");
    store.dismiss(id);
    bridge.storeChanged();
    daemon.answer(0, 9);
    EXPECT_EQ(sent(), (std::vector<std::string> {"Notify 0 one", "CloseNotification 9"}));
    EXPECT_EQ(bridge.shownCount(), 0u);
}

TEST_F(NotificationBridgeTest, ClosedReasons)
{
    const struct {
        std::uint32_t reason;
        std::vector<std::string> calls;
        bool listed;
    } cases[] = {
        {1, {"Notify 0 one", "Notify 0 one"}, true}, // expired: shown anew
        {2, {"Notify 0 one"}, false}, // the user's: dismissed
        {3, {"Notify 0 one"}, true}, // closed by a call: nothing
        {4, {"Notify 0 one"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        for (const auto& r : store.listed())
            store.dismiss(r.id);
        bridge.storeChanged();
        daemon.calls.clear();
        show("one");
        daemon.answer(0, 5);
        bridge.notificationClosed(6, 2); // not ours: nothing
        bridge.notificationClosed(5, c.reason);
        EXPECT_EQ(sent(), c.calls);
        EXPECT_EQ(store.listed().size(), c.listed ? 1u : 0u);
    }
}

TEST_F(NotificationBridgeTest, ANewDaemonIsShownEverythingAndAnswersOfTheOldOneAreDropped)
{
    show("one");
    show("two");
    bridge.daemonGone();
    daemon.answer(0, 3); // the old daemon's late answer, before the new one is there
    EXPECT_EQ(bridge.shownCount(), 0u);
    bridge.daemonAppeared();
    ASSERT_EQ(
        sent(), (std::vector<std::string> {"Notify 0 one", "Notify 0 two", "Notify 0 one", "Notify 0 two"}));
    daemon.answer(1, 4); // and one after it: no second Notify for the same activity
    EXPECT_EQ(daemon.calls.size(), 4u);
    daemon.answer(2, 1);
    daemon.answer(3, 2);
    EXPECT_EQ(bridge.shownCount(), 2u);
}

} // namespace
