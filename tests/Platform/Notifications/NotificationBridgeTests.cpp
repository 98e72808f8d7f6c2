// The bridge's decisions against a daemon the test answers by hand, on a
// clock the test moves: what it sends when answers come late, fail, never
// come, or belong to a daemon that has gone. (The real daemon's side is in
// NotifyCommandTests.)

#include "Notifications/NotificationBridge.h"

#include "tests/Support/TemporaryFolder.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <algorithm>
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
    // Told of each close as the daemon would report it, while closeAndWait
    // waits; some daemons give the user's reason (2) for a close we asked for.
    std::function<void(std::uint32_t id)> onClose;

    bool present() const override { return here; }
    void capabilities(CapabilitiesDone done) override { done(capabilityNames, ""); }
    void notify(const DesktopNotification& n, std::uint32_t replacesId, NotifyDone done) override
    {
        calls.push_back({"Notify", replacesId, n.summary, std::move(done)});
    }
    void close(std::uint32_t id) override { calls.push_back({"CloseNotification", id, "", {}}); }
    void closeAndWait(const std::vector<std::uint32_t>& ids) override
    {
        for (auto id : ids) {
            close(id);
            if (onClose)
                onClose(id);
        }
    }

    // Answers the Notify call at `index` with an id, or an error.
    void answer(std::size_t index, std::optional<std::uint32_t> id, const std::string& error = "")
    {
        auto done = std::move(calls.at(index).done);
        ASSERT_TRUE(done) << "call " << index << " was answered already";
        done(id, error);
    }
};

using std::chrono::milliseconds;

class NotificationBridgeTest : public ::testing::Test {
protected:
    test_support::TemporaryFolder temp {"bridge"};
    ActivityStore store {temp / "live-activities"};
    std::ostringstream log;
    FakeDaemon daemon;
    int opens = 0;

    // The loop's timers, on a clock that moves only when the test says.
    struct Timer {
        milliseconds due;
        std::function<void()> step;
        int number;
    };
    milliseconds now {0};
    std::vector<Timer> timers;
    int timersSet = 0;

    NotificationBridge bridge {{
        store,
        // Draws a heading row from the state's title, as the extension
        // would, and a widget URL (the notification's default action).
        [](const std::string&, const std::string& contentState) {
            auto title = boost::json::parse(contentState).at("title");
            auto text = boost::json::object {{"kind", "Text"}, {"args", {{"text", title}}}};
            auto lockScreen =
                boost::json::object {{"kind", "VStack"}, {"children", boost::json::array {text}}};
            auto island = boost::json::object {{"widgetURL", "quenlark://open"}};
            return extension::ExtensionAnswer {boost::json::serialize(boost::json::object {
                                      {"lockScreen", lockScreen}, {"dynamicIsland", island}}),
                ""};
        },
        [this](std::string_view) {
            ++opens;
            return OpenURLResult {true, ""};
        },
        {},
        log,
        [this](milliseconds delay, std::function<void()> step) -> std::function<void()> {
            const int number = ++timersSet;
            timers.push_back({now + delay, std::move(step), number});
            return [this, number] {
                std::erase_if(timers, [&](const Timer& t) { return t.number == number; });
            };
        },
    }};

    // Moves the clock to the first timer due and runs it, when one is due
    // by `limit`; false when none is.
    bool runNextTimer(milliseconds limit = milliseconds::max())
    {
        auto first = std::min_element(
            timers.begin(), timers.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
        if (first == timers.end() || first->due > limit)
            return false;
        Timer timer = std::move(*first);
        timers.erase(first);
        now = timer.due;
        timer.step();
        return true;
    }

    // Runs the timers until the daemon gets a call; how long that took.
    milliseconds untilNextCall()
    {
        const auto start = now;
        const auto count = daemon.calls.size();
        while (daemon.calls.size() == count && runNextTimer(start + milliseconds(60000))) {
        }
        return now - start;
    }

    // Runs what falls due in the next `span` (retries go on for as long as
    // an activity is listed, so there is no end to wait for).
    void runTimersFor(milliseconds span = milliseconds(120000))
    {
        const auto until = now + span;
        while (runNextTimer(until)) {
        }
        now = until;
    }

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

TEST_F(NotificationBridgeTest, AFailedShowIsTriedAgainBackingOffAndLoggedOnce)
{
    show("one");
    enum Failure { refused, idZero, noAnswer };
    // Each failure, and how long until the next Notify: the pause doubles
    // from 1 s to 30 s; an unanswered call first waits out its 3 s.
    const struct {
        Failure failure;
        milliseconds next;
    } steps[] = {
        {refused, milliseconds(1000)},
        {idZero, milliseconds(2000)},
        {noAnswer, milliseconds(3000 + 4000)},
        {refused, milliseconds(8000)},
        {idZero, milliseconds(16000)},
        {noAnswer, milliseconds(3000 + 30000)},
        {refused, milliseconds(30000)},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(daemon.calls.size(), i + 1);
        if (steps[i].failure == refused)
            daemon.answer(i, std::nullopt, "org.example.Error: no room");
        else if (steps[i].failure == idZero)
            daemon.answer(i, 0);
        EXPECT_EQ(daemon.calls.size(), i + 1); // never at once
        EXPECT_EQ(untilNextCall(), steps[i].next);
        EXPECT_EQ(sent().back(), "Notify 0 one");
    }
    EXPECT_EQ(log.str(),
        "activityctl notify: the notification daemon refused a notification: "
        "org.example.Error: no room; trying again while the activity is listed\n");

    // Shown at last: the pauses start again from 1 s at the next failure.
    const std::size_t last = daemon.calls.size() - 1;
    daemon.answer(last, 5);
    EXPECT_EQ(bridge.shownCount(), 1u);
    retitle(store.listed().at(0).id, "two");
    ASSERT_EQ(sent().back(), "Notify 5 two");
    daemon.answer(last + 1, std::nullopt, "org.example.Error: no room");
    EXPECT_EQ(untilNextCall(), milliseconds(1000));
    EXPECT_EQ(sent().back(), "Notify 5 two");
}

TEST_F(NotificationBridgeTest, AChangeWaitsForTheRetryAndRetriesEndWithTheActivity)
{
    const auto id = show("one");
    daemon.answer(0, std::nullopt, "org.example.Error: no room");
    retitle(id, "two"); // while the retry waits: not sent at the pace of the changes
    EXPECT_EQ(daemon.calls.size(), 1u);
    EXPECT_EQ(untilNextCall(), milliseconds(1000));
    EXPECT_EQ(sent().back(), "Notify 0 two"); // what it shows now

    daemon.answer(1, 0);
    store.dismiss(id);
    bridge.storeChanged();
    runTimersFor();
    EXPECT_EQ(daemon.calls.size(), 2u);
}

TEST_F(NotificationBridgeTest, AShownActivityLeavesNoTimerToWakeTheLoop)
{
    const auto id = show("one");
    daemon.answer(0, 5);
    retitle(id, "two");
    daemon.answer(1, 5);
    EXPECT_TRUE(timers.empty());
}

TEST_F(NotificationBridgeTest, AnAnswerThatComesLateIsKeptOrClosed)
{
    const struct {
        const char* name;
        milliseconds answeredAfter; // the first call's answer, id 9
        std::vector<std::string> calls;
    } cases[] = {
        // Given up on, but answered before the retry: that is the notification.
        {"before the retry", milliseconds(3500), {"Notify 0 one"}},
        // Answered after the retry went out: a second notification, closed.
        {"after the retry", milliseconds(4500), {"Notify 0 one", "Notify 0 one", "CloseNotification 9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& r : store.listed())
            store.dismiss(r.id);
        bridge.storeChanged();
        timers.clear(); // what is left would find no activity
        daemon.calls.clear();
        now = milliseconds(0);

        show("one");
        runTimersFor(c.answeredAfter);
        daemon.answer(0, 9);
        if (daemon.calls.size() > 1)
            daemon.answer(1, 10);
        runTimersFor();
        EXPECT_EQ(sent(), c.calls);
        EXPECT_EQ(bridge.shownCount(), 1u);
    }
}

TEST_F(NotificationBridgeTest, StoppingDismissesNothingWhateverReasonTheDaemonGives)
{
    show("one");
    daemon.answer(0, 3);
    daemon.onClose = [&](std::uint32_t id) {
        bridge.notificationClosed(id, 2);
        bridge.actionInvoked(id, "default");
    };
    bridge.closeAll();
    EXPECT_EQ(store.listed().size(), 1u);
    EXPECT_EQ(opens, 0);
}

TEST_F(NotificationBridgeTest, WhatIsShownAfterClosingEverythingIsClosedAtOnce)
{
    const auto first = show("one");
    show("two");
    daemon.answer(0, 3);
    bridge.closeAll(); // "two" is still on its way
    daemon.answer(1, 4);
    retitle(first, "changed");
    runTimersFor();
    EXPECT_EQ(sent(),
        (std::vector<std::string> {"Notify 0 one", "Notify 0 two", "CloseNotification 3", "CloseNotification 4"}));
}

TEST_F(NotificationBridgeTest, AFloodOfActionsOpensNoMoreThanTheBudget)
{
    show("one");
    daemon.answer(0, 5);
    for (int i = 0; i < 2000; ++i)
        bridge.actionInvoked(5, "default");
    // A burst of four; the budget refills at four a second, and the loop
    // above takes a small part of one.
    EXPECT_GE(opens, 4);
    EXPECT_LE(opens, 6);
    EXPECT_EQ(log.str(), "activityctl notify: more actions than 4 a second: the rest are not opened\n");
    std::size_t journaled = 0;
    for (const auto& e : store.journal())
        journaled += e.event == "open";
    EXPECT_GE(journaled, 1u); // the journal may fold repeated opens together
    EXPECT_LE(journaled, std::size_t(opens));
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
