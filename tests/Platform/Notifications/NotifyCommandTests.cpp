// `activityctl notify` against a real notification daemon: dunst on a
// headless X server, on a private session bus. What the daemon shows is
// read with dunstctl, the exact calls with `busctl monitor`; the store is
// written by the test as the helper would.

#include "ActivityKit/ActivityStore.h"
#include "App/Application.h"
#include "tests/Platform/Notifications/FakeNotificationDaemon.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/MainLoopDriver.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sstream>

using namespace platform;
using namespace std::chrono_literals;
using test_support::ChildOptions;
using test_support::ChildOutcome;
using test_support::ChildProcess;
using test_support::eventually;
using test_support::programOnPath;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// A headless desktop session: an X server, a session bus and dunst, shared
// by the tests of the suite (each test gets its own store and notify).
struct Session {
    std::string missing; // programs not installed
    std::unique_ptr<test_support::TemporaryFolder> folder;
    std::unique_ptr<ChildProcess> x, bus, dunst;
    std::string display, address;

    // The X server and the bus end on SIGTERM, so they remove their sockets.
    ~Session()
    {
        dunst.reset();
        for (auto* child : {bus.get(), x.get()}) {
            if (child && child->running()) {
                child->kill(SIGTERM);
                child->wait(5s);
            }
        }
    }

    std::vector<std::string> environment() const
    {
        return {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + address};
    }

    ChildOutcome run(std::vector<std::string> arguments) const
    {
        arguments[0] = programOnPath(arguments[0]).value_or(arguments[0]);
        return ChildProcess::run(arguments, {environment()}, 20s);
    }

    // For a failed wait: what the daemon and the bridge said.
    std::string report(ChildProcess* notify) const
    {
        std::string out = "displayed: " + std::to_string(displayed());
        out += ", waiting: " + run({"dunstctl", "count", "waiting"}).out;
        out += ", in history: " + run({"dunstctl", "count", "history"}).out;
        out += "; dunst " + std::string(dunst && dunst->running() ? "runs" : "has ended");
        if (dunst)
            out += ", its errors: " + dunst->standardError();
        if (notify)
            out += "; notify's errors: " + notify->standardError();
        return out;
    }

    bool daemonPresent() const
    {
        auto out =
            run({"busctl", "--address=" + address, "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "NameHasOwner", "s", "org.freedesktop.Notifications"});
        return out.out.find("true") != std::string::npos;
    }

    bool startDunst()
    {
        dunst = std::make_unique<ChildProcess>(std::vector<std::string> {*programOnPath("dunst"), "-config",
                                                   (folder->path() / "dunstrc").string()},
            ChildOptions {environment()});
        // Owning the name comes before dunst answers on it; its own control
        // interface answering says it is up.
        return eventually(
            [&] {
                return daemonPresent() && run({"dunstctl", "is-paused"}).out.starts_with("false");
            },
            20s);
    }

    void stopDunst()
    {
        dunst.reset(); // killed and reaped
        eventually([&] { return !daemonPresent(); }, 20s);
    }

    // Only while dunst runs: a dunstctl call with no daemon would have the
    // bus start one by activation.
    int displayed() const
    {
        auto out = run({"dunstctl", "count", "displayed"});
        return out.status == 0 ? std::atoi(out.out.c_str()) : -1;
    }

    bool start()
    {
        for (const char* p : {"Xvfb", "dbus-daemon", "dunst", "dunstctl", "busctl"})
            if (!programOnPath(p))
                missing += std::string(missing.empty() ? "" : ", ") + p;
        if (!missing.empty())
            return false;
        folder = std::make_unique<test_support::TemporaryFolder>("notify-session");
        folder->write("dunstrc", "[global]\n    markup = full\n    notification_limit = 0\n");
        x = std::make_unique<ChildProcess>(std::vector<std::string> {
            *programOnPath("Xvfb"), "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
        auto number = x->readLine(20s);
        bus = std::make_unique<ChildProcess>(std::vector<std::string> {
            *programOnPath("dbus-daemon"), "--session", "--nofork", "--print-address=1"});
        auto line = bus->readLine(20s);
        if (!number || !line)
            return false;
        display = ":" + *number;
        address = *line;
        return startDunst();
    }
};

Session* session = nullptr;

// One line of `busctl monitor --json=short`.
struct BusMessage {
    std::string type, member, sender;
    std::int64_t cookie = 0, replyCookie = 0;
    json::array data;
};

// What every test of `notify` needs: a store in a runtime folder of its
// own, an opener that writes down what it was given, and the command.
class NotifyFixture : public ::testing::Test {
protected:
    test_support::TemporaryFolder temp {"notify"};
    fs::path runtime = temp / "runtime";
    ActivityStore store {runtime / "live-activities"};
    std::unique_ptr<ChildProcess> notify;

    // The runtime folder exists before notify starts: a missing one would
    // send it to the fallback store in the home folder instead.
    void prepare()
    {
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        temp.write("opener", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n", true);
    }

    void startNotifyOn(const std::string& address, std::vector<std::string> environment = {})
    {
        if (environment.empty())
            environment = {"DBUS_SESSION_BUS_ADDRESS=" + address};
        environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        environment.push_back("LIVE_ACTIVITIES_OPENER=" + (temp / "opener").string());
        notify = std::make_unique<ChildProcess>(
            std::vector<std::string> {ACTIVITYCTL, "notify"}, ChildOptions {environment});
        ASSERT_TRUE(notify->started());
    }

    // The URLs the opener was given, once each opener has ended.
    std::vector<std::string> opened() const
    {
        std::vector<std::string> out;
        std::stringstream lines(test_support::readText(temp / "opener.log"));
        for (std::string line; std::getline(lines, line);)
            out.push_back(line);
        return out;
    }

    static std::string state(const std::string& title, const std::string& trail = "3/4")
    {
        return R"({"mode":"build","symbol":"hammer","trail":")" + trail + R"(","title":")" + title +
            R"(","lines":[{"symbol":"doc","text":"main.cpp","tag":"C++","url":"quenlark://file/1"}],)"
            R"("tint":"orange","actions":[{"title":"Stop","symbol":"stop.fill","url":"quenlark://stop"}],)"
            R"("url":"quenlark://open"})";
    }

    std::string show(const std::string& title)
    {
        return store.request("IslandAttributes", R"({"name":"Quenlark"})", state(title), std::nullopt, 0).id;
    }

    void await(boost::asio::awaitable<void> step)
    {
        bool done = false;
        boost::asio::co_spawn(mainExecutor(), std::move(step), [&](std::exception_ptr) { done = true; });
        ASSERT_TRUE(test_support::runMainUntil([&] { return done; }));
    }

    std::vector<std::string> journalEvents(const std::string& event)
    {
        std::vector<std::string> out;
        for (const auto& e : store.journal())
            if (e.event == event)
                out.push_back(e.id.value_or("") + " " + json::serialize(e.details));
        return out;
    }
};

class NotifyCommandTest : public NotifyFixture {
protected:
    static void SetUpTestSuite()
    {
        session = new Session;
        session->start();
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }

    void SetUp() override
    {
        if (!session->missing.empty())
            GTEST_SKIP() << "not installed: " << session->missing;
        ASSERT_FALSE(session->address.empty()) << "the session bus did not start";
        if (!session->dunst) {
            ASSERT_TRUE(session->startDunst());
        }
        session->run({"dunstctl", "close-all"});
        session->run({"dunstctl", "history-clear"});
        prepare();
    }

    std::unique_ptr<ChildProcess> monitor;

    void startMonitor()
    {
        monitor = std::make_unique<ChildProcess>(std::vector<std::string> {
            *programOnPath("busctl"), "--address=" + session->address, "monitor", "--json=short"});
        // Seen once the monitor is attached: a call with a mark of its own.
        const std::string mark = "monitor-ready-" + std::to_string(::getpid());
        ASSERT_TRUE(eventually(
            [&] {
                session->run({"busctl", "--address=" + session->address, "call", "org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", "s", mark});
                return monitor->standardOutput().find(mark) != std::string::npos;
            },
            20s));
    }

    void startNotify(std::vector<std::string> environment = {})
    {
        startNotifyOn(session->address, std::move(environment));
    }

    std::vector<BusMessage> messages() const
    {
        std::vector<BusMessage> out;
        std::stringstream lines(monitor->standardOutput());
        for (std::string line; std::getline(lines, line);) {
            boost::system::error_code ec;
            auto v = json::parse(line, ec);
            if (ec || !v.is_object())
                continue;
            const auto& o = v.as_object();
            BusMessage m;
            auto text = [&](const char* key) {
                const auto* s = o.if_contains(key);
                return s && s->is_string() ? std::string(s->get_string()) : std::string();
            };
            auto number = [&](const char* key) {
                const auto* n = o.if_contains(key);
                return n && n->is_number() ? n->to_number<std::int64_t>() : std::int64_t(0);
            };
            m.type = text("type");
            m.member = text("member");
            m.sender = text("sender");
            m.cookie = number("cookie");
            m.replyCookie = number("reply_cookie");
            if (const auto* payload = o.if_contains("payload"); payload && payload->is_object())
                if (const auto* data = payload->as_object().if_contains("data"); data && data->is_array())
                    m.data = data->as_array();
            out.push_back(std::move(m));
        }
        return out;
    }

    std::vector<BusMessage> calls(std::string_view member) const
    {
        std::vector<BusMessage> out;
        for (auto& m : messages())
            if (m.type == "method_call" && m.member == member)
                out.push_back(m);
        return out;
    }

    // The id a Notify call got back.
    std::optional<std::int64_t> answerTo(const BusMessage& call) const
    {
        for (auto& m : messages())
            if (m.type == "method_return" && m.replyCookie == call.cookie && !m.data.empty())
                return m.data[0].to_number<std::int64_t>();
        return std::nullopt;
    }
};

TEST_F(NotifyCommandTest, MirrorsEachChangeWithExactlyTheCallsNeeded)
{
    startMonitor();
    startNotify();
    const std::string id = show("Building Quenlark");
    ASSERT_TRUE(eventually([&] { return session->displayed() == 1; }))
        << session->report(notify.get()) << "; the bus carried " << calls("Notify").size() << " Notify, "
        << calls("GetCapabilities").size() << " GetCapabilities";

    // What the monitor printed may trail what the daemon shows.
    ASSERT_TRUE(eventually([&] { return !calls("Notify").empty(); }));
    auto notifies = calls("Notify");
    ASSERT_EQ(notifies.size(), 1u);
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    const auto& first = notifies[0].data;
    ASSERT_EQ(first.size(), 8u);
    EXPECT_EQ(first[0], "Quenlark");
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(first[3], "Building Quenlark");
    // dunst takes markup and hyperlinks; 3/4 goes as the value and as text.
    EXPECT_EQ(first[4], "<a href=\"quenlark://file/1\">main.cpp  C++</a>\n3/4");
    EXPECT_EQ(first[5], (json::array {"default", "Open", "action-0", "Stop"}));
    const auto& hints = first[6].as_object();
    EXPECT_EQ(hints.at("value").at("data"), 75);
    EXPECT_EQ(hints.at("urgency").at("data"), 1);
    EXPECT_EQ(hints.at("resident").at("data"), true);
    // The tint for dunst's progress bar, and the mark drawn in it.
    EXPECT_EQ(hints.at("hlcolor").at("data"), "#ff9f0a");
    EXPECT_TRUE(hints.contains("image-data"));
    EXPECT_EQ(first[7], 0);
    ASSERT_TRUE(eventually([&] { return answerTo(notifies[0]).has_value(); }));
    const auto shownId = *answerTo(notifies[0]);

    // A change replaces the notification in place.
    await(store.update(id, state("Linking <Quenlark> & co", "2m"), std::nullopt, 0));
    ASSERT_TRUE(eventually([&] { return calls("Notify").size() == 2; }));
    const auto second = calls("Notify")[1].data;
    EXPECT_EQ(second[1], shownId);
    EXPECT_EQ(second[3], "Linking <Quenlark> & co"); // the summary as written
    EXPECT_EQ(second[4], "<a href=\"quenlark://file/1\">main.cpp  C++</a>\n2m");
    EXPECT_FALSE(second[6].as_object().contains("value"));

    // An equal state sends nothing: only the next activity's Notify follows.
    await(store.update(id, state("Linking <Quenlark> & co", "2m"), std::nullopt, 0));
    const std::string other = show("Testing");
    ASSERT_TRUE(eventually([&] { return session->displayed() == 2 && calls("Notify").size() >= 3; }));
    EXPECT_EQ(calls("Notify").size(), 3u);
    EXPECT_EQ(calls("Notify")[2].data[3], "Testing"); // not the equal state again

    // An ended activity's notification is closed.
    await(store.end(id, std::nullopt, ActivityUIDismissalPolicy::immediate()));
    ASSERT_TRUE(eventually([&] { return !calls("CloseNotification").empty(); }));
    EXPECT_EQ(calls("CloseNotification")[0].data, (json::array {shownId}));
    EXPECT_TRUE(eventually([&] { return session->displayed() == 1; }));
    EXPECT_EQ(calls("Notify").size(), 3u);
    (void)other;
}

TEST_F(NotifyCommandTest, TheUsersDismissalDismissesTheActivity)
{
    startNotify();
    const std::string id = show("Building Quenlark");
    ASSERT_TRUE(eventually([&] { return session->displayed() == 1; })) << session->report(notify.get());
    session->run({"dunstctl", "close"}); // as the user closes it: reason 2
    ASSERT_TRUE(eventually([&] { return journalEvents("dismiss").size() == 1; }));
    EXPECT_EQ(journalEvents("dismiss")[0], id + " {}");
    EXPECT_TRUE(store.listed().empty());
    EXPECT_EQ(session->displayed(), 0);
}

TEST_F(NotifyCommandTest, OnlyTheDaemonIsHeardAndItsDefaultActionOpensTheWidgetURL)
{
    startMonitor();
    startNotify();
    const std::string id = show("Building Quenlark");
    ASSERT_TRUE(eventually([&] { return session->displayed() == 1; })) << session->report(notify.get());
    ASSERT_TRUE(eventually([&] { return !calls("Notify").empty() && answerTo(calls("Notify")[0]); }));
    const std::string shownId = std::to_string(*answerTo(calls("Notify")[0]));

    // Another program on the bus sends the daemon's signals: ignored.
    for (std::vector<std::string> forged : {
             std::vector<std::string> {"NotificationClosed", "uu", shownId, "2"},
             std::vector<std::string> {"ActionInvoked", "us", shownId, "action-0"},
         }) {
        std::vector<std::string> emit {"busctl", "--address=" + session->address, "emit",
            "/org/freedesktop/Notifications", "org.freedesktop.Notifications"};
        emit.insert(emit.end(), forged.begin(), forged.end());
        ASSERT_EQ(session->run(emit).status, 0);
    }
    // The daemon's own signal comes after them on the same connection.
    session->run({"dunstctl", "action", "0"});
    const fs::path opened = temp / "opener.log";
    // The opener runs on its own: its line is complete once it ends.
    ASSERT_TRUE(eventually(
        [&] { return test_support::readText(opened).ends_with('\n') && !journalEvents("open").empty(); }));
    EXPECT_EQ(test_support::readText(opened), "quenlark://open\n");
    EXPECT_EQ(journalEvents("open"), (std::vector<std::string> {id + R"( {"url":"quenlark://open"})"}));
    EXPECT_TRUE(journalEvents("dismiss").empty());
    EXPECT_EQ(store.listed().size(), 1u);
}

TEST_F(NotifyCommandTest, WaitsForADaemonAndShowsEverythingAgainWhenItReturns)
{
    show("Building Quenlark");
    session->stopDunst();
    startNotify();
    ASSERT_TRUE(eventually([&] { return notify->standardError().find("waiting") != std::string::npos; }));
    ASSERT_TRUE(session->startDunst());
    ASSERT_TRUE(eventually([&] { return session->displayed() == 1; })) << session->report(notify.get());

    session->stopDunst(); // its notifications go with it
    ASSERT_TRUE(session->startDunst());
    EXPECT_TRUE(eventually([&] { return session->displayed() == 1; })) << session->report(notify.get());
    // Said once, at the start only.
    const std::string err = notify->standardError();
    EXPECT_EQ(err.find("waiting"), err.rfind("waiting")) << err;
    EXPECT_TRUE(notify->running());
}

TEST_F(NotifyCommandTest, StoppingClosesOurNotificationsAndLeavesTheActivities)
{
    startNotify();
    show("Building Quenlark");
    show("Testing");
    ASSERT_TRUE(eventually([&] { return session->displayed() == 2; })) << session->report(notify.get());
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        if (!notify) {
            startNotify();
            ASSERT_TRUE(eventually([&] { return session->displayed() == 2; }))
                << session->report(notify.get());
        }
        notify->kill(signal);
        EXPECT_EQ(notify->wait(), 0) << session->report(notify.get());
        EXPECT_EQ(session->displayed(), 0);
        EXPECT_EQ(store.listed().size(), 2u);
        notify.reset();
    }
}

TEST(NotifyCommand, WithoutASessionBusItEndsAtOnceNamingTheBus)
{
    test_support::TemporaryFolder temp {"notify-nobus"};
    auto out = ChildProcess::run({ACTIVITYCTL, "notify"},
        {{"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (temp / "no-bus").string(),
            "XDG_RUNTIME_DIR=" + temp.path().string()}},
        20s);
    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(out.err.starts_with("activityctl: ")) << out.err;
    EXPECT_NE(out.err.find((temp / "no-bus").string()), std::string::npos) << out.err;
    EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 1) << out.err;
}

// Against a daemon of the test's own on a private bus (no display), which
// answers as daemons in the wild have been seen to: id 0, an error, never.
class NotifyMisbehavingDaemonTest : public NotifyFixture {
protected:
    using Answer = test_support::FakeNotificationDaemon::Answer;
    std::unique_ptr<ChildProcess> bus;
    std::string address;
    std::unique_ptr<test_support::FakeNotificationDaemon> daemon;

    void SetUp() override
    {
        const auto program = programOnPath("dbus-daemon");
        if (!program)
            GTEST_SKIP() << "not installed: dbus-daemon";
        bus = std::make_unique<ChildProcess>(
            std::vector<std::string> {*program, "--session", "--nofork", "--print-address=1"});
        auto line = bus->readLine(20s);
        ASSERT_TRUE(line) << "the session bus did not start";
        address = *line;
        daemon = std::make_unique<test_support::FakeNotificationDaemon>(address);
        ASSERT_TRUE(daemon->ok()) << daemon->error();
        prepare();
    }

    void TearDown() override
    {
        notify.reset();
        daemon.reset();
        if (bus && bus->running()) {
            bus->kill(SIGTERM);
            bus->wait(5s);
        }
    }

    void startNotify() { startNotifyOn(address); }

    std::vector<test_support::FakeNotificationDaemon::Call> notifiesOf(const std::string& summary) const
    {
        std::vector<test_support::FakeNotificationDaemon::Call> out;
        for (auto& c : daemon->calls("Notify"))
            if (c.summary == summary)
                out.push_back(c);
        return out;
    }

    // Every answer the daemon sent so far has reached the bridge: a signal
    // sent after them has been acted on (bus messages from one sender keep
    // their order).
    void settle(std::uint32_t shownId)
    {
        const auto before = opened().size();
        daemon->emitActionInvoked(shownId, "default");
        ASSERT_TRUE(eventually([&] { return opened().size() > before; })) << notify->standardError();
    }
};

TEST_F(NotifyMisbehavingDaemonTest, AFailedShowIsTriedAgainLaterWithoutAChange)
{
    const struct {
        const char* name;
        Answer first;
    } cases[] = {
        {"id 0", Answer::withIdZero},
        {"an error", Answer::withError},
        {"no answer", Answer::never},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        daemon->answerNotify({c.first});
        startNotify();
        const std::string title = std::string("Answered with ") + c.name;
        const std::string id = show(title);
        ASSERT_TRUE(eventually([&] { return notifiesOf(title).size() >= 2; }, 20s))
            << notify->standardError();
        auto sent = notifiesOf(title);
        // Backed off, not sent again at once (a daemon answering 0 once
        // drew thousands of calls a second).
        EXPECT_GE(sent[1].at - sent[0].at, 1s);
        ASSERT_TRUE(eventually([&] { return notifiesOf(title)[1].answered.has_value(); }));
        const std::uint32_t shownId = *notifiesOf(title)[1].answered;
        EXPECT_NE(shownId, 0u);

        // The retry's answer is the notification shown: a change replaces it.
        await(store.update(id, state(title, "4/4"), std::nullopt, 0));
        ASSERT_TRUE(eventually([&] { return notifiesOf(title).size() >= 3; }));
        EXPECT_EQ(notifiesOf(title)[2].id, shownId);

        if (c.first == Answer::never) {
            // The first call's answer at last: a second notification of the
            // same activity, closed at once.
            daemon->answerHeld();
            ASSERT_TRUE(eventually([&] { return notifiesOf(title)[0].answered.has_value(); }));
            const std::uint32_t stray = *notifiesOf(title)[0].answered;
            EXPECT_TRUE(eventually([&] {
                for (auto& close : daemon->calls("CloseNotification"))
                    if (close.id == stray)
                        return true;
                return false;
            })) << notify->standardError();
        }
        notify->kill(SIGTERM);
        EXPECT_EQ(notify->wait(), 0);
        store.dismiss(id);
    }
}

// dunst and others draw a symbolic icon as it is, dark on their dark
// background: the mark goes as pixels in the activity's tint.
TEST_F(NotifyMisbehavingDaemonTest, TheSymbolGoesDrawnInTheTint)
{
    startNotify();
    show("Building Quenlark");
    ASSERT_TRUE(eventually([&] { return daemon->count("Notify") == 1; })) << notify->standardError();
    const auto sent = daemon->calls("Notify")[0];
    EXPECT_EQ(sent.hints.at("hlcolor"), "#ff9f0a");
    ASSERT_TRUE(sent.image) << notify->standardError();
    const auto& image = *sent.image;
    EXPECT_EQ(image.width, 48);
    EXPECT_EQ(image.height, 48);
    EXPECT_EQ(image.channels, 4);
    ASSERT_EQ(image.data.size(), std::size_t(image.rowstride) * std::size_t(image.height));
    int drawn = 0;
    for (std::size_t i = 0; i < image.data.size(); i += 4) {
        ASSERT_EQ((image.data[i] << 16) | (image.data[i + 1] << 8) | image.data[i + 2], 0xff9f0a);
        drawn += image.data[i + 3] > 0;
    }
    EXPECT_GT(drawn, 48) << "the symbol is drawn, not a blank square";
    EXPECT_LT(drawn, 48 * 48);
}

TEST_F(NotifyMisbehavingDaemonTest, StoppingClosesEverythingAtOnceAndDoesNotWaitPastOneDeadline)
{
    daemon->answerClose(Answer::never);
    startNotify();
    constexpr int shown = 5; // as many as the service lists of one type
    for (int i = 0; i < shown; ++i)
        show("Activity " + std::to_string(i));
    ASSERT_TRUE(eventually([&] {
        auto sent = daemon->calls("Notify");
        return sent.size() == shown &&
            std::all_of(sent.begin(), sent.end(), [](auto& c) { return c.answered.has_value(); });
    })) << notify->standardError();
    settle(*daemon->calls("Notify").back().answered);

    notify->kill(SIGTERM);
    // One call after another, each waited for, took 3 s apiece: 15 s here.
    EXPECT_EQ(notify->wait(10s), 0) << daemon->count("CloseNotification") << " closed so far";
    auto closes = daemon->calls("CloseNotification");
    ASSERT_EQ(closes.size(), std::size_t(shown));
    EXPECT_LT(closes.back().at - closes.front().at, 1s) << "sent one after another";
    EXPECT_EQ(store.listed().size(), std::size_t(shown));
}

} // namespace
