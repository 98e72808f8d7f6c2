// IslandHelper against the in-memory service, with the main run loop driven
// by the test.

#include "Helper/IslandHelper.h"

#include "ActivityKit/InMemoryActivityService.h"
#include "Helper/IslandFile.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/MainLoopDriver.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using platform::ActivityState;
using platform::InMemoryActivityService;
using test_support::drainMain;
using test_support::runMainUntil;

// Opens the helper's members to the tests. The accessors return references, so a test can plant a
// path, a handle or a shown content before it runs a single step, as well as look at them
// afterwards.
struct IslandHelperInspector {
    static auto& path(IslandHelper& h) { return h.path; }
    static auto& parent(IslandHelper& h) { return h.parent; }
    static auto& activity(IslandHelper& h) { return h.activity; }
    static auto& shown(IslandHelper& h) { return h.shown; }
    static auto& source(IslandHelper& h) { return h.source; }
    static auto& timer(IslandHelper& h) { return h.timer; }
    static void read(IslandHelper& h) { h.read(); }
    static void tick(IslandHelper& h) { h.tick(); }
    static void hide(IslandHelper& h) { h.hide(); }
    static void end(IslandHelper& h) { h.end(); }
    static void note(IslandHelper& h, std::string_view message) { h.note(message); }
    // Queues show as a step of its own, past read and its comparison with the shown content. The
    // step holds a shared pointer, so the helper lives until it has run; shared_from_this needs
    // the helper to be owned by a shared_ptr already, as the fixture's is.
    static void queueShow(IslandHelper& h, IslandAttributes::ContentState state)
    {
        platform::queueOnMain(
            [self = h.shared_from_this(), state = std::move(state)] { return self->show(state); });
    }
};
using In = IslandHelperInspector;

namespace {

// The title goes into the JSON text unescaped, so it must not contain quotes, backslashes or
// control characters.
std::string stateJson(const std::string& title)
{
    return R"({"mode":"m","symbol":"bolt","trail":"1m","title":")" + title +
        R"(","lines":[],"tint":"blue","actions":[]})";
}
std::string showing(const std::string& title)
{
    return R"({"show":true,"state":)" + stateJson(title) + "}";
}
const std::string hidden = R"({"show":false})";

IslandAttributes::ContentState content(const std::string& title)
{
    return IslandAttributes::ContentState::read(boost::json::parse(stateJson(title))).value();
}

// Gives a test its own folder, service and helper, and counts terminations. A test plants a state
// or writes the file, runs a step, drains the main loop and then compares the service's calls and
// the log with what it expects.
class IslandHelperTest : public testing::Test {
protected:
    // Declared first because the two paths below are built from it, and so destroyed last, after
    // the helper that may still refer to the folder.
    test_support::TemporaryFolder temporary {"island-helper"};
    fs::path folder = temporary.path();
    fs::path statePath = folder / "state.json";
    std::shared_ptr<InMemoryActivityService> service = std::make_shared<InMemoryActivityService>();
    std::shared_ptr<IslandHelper> helper = std::make_shared<IslandHelper>();
    // Counts the helper's requests to quit. Several tests rely on it staying 0 until a queued step
    // has run, which tells a quit that waits from one that comes at once.
    int terminations = 0;

    void SetUp() override
    {
        platform::setActivityService(service);
        // The handler captures the fixture, so TearDown has to remove it before the fixture goes
        // away.
        platform::Application::shared().setTerminationHandler([this] { ++terminations; });
    }

    void TearDown() override
    {
        // Whatever the test left running stops here, so that the next test
        // starts with an empty loop.
        if (auto& t = In::timer(*helper))
            t->invalidate();
        if (auto& s = In::source(*helper))
            s->cancel();
        service->releaseAll();
        // Holding is switched off before the loop is drained. A resumed step may call the service
        // again, as end does for its next activity, and with holding still on that call would wait
        // with nobody left to release it.
        service->holdUpdates(false);
        service->holdEnds(false);
        service->releaseAll();
        drainMain();
        // Cleared after the drain, since a step that was still queued may ask to terminate while
        // it runs.
        platform::Application::shared().setTerminationHandler(nullptr);
        platform::setActivityService(nullptr);
    }

    // Replaces the state file in one step, as the parent application does.
    void writeState(const std::string& text)
    {
        const auto temporary = folder / ".state.tmp";
        // The unnamed stream is closed at the end of this statement, so the text has reached the
        // file before the rename. With a named stream it could still sit in the buffer, and the
        // state file would appear empty or cut short.
        std::ofstream(temporary) << text;
        fs::rename(temporary, statePath);
    }

    void launch(std::vector<std::string> arguments)
    {
        // The arguments have to be in place first, because the launch takes the state path and the
        // parent from them.
        platform::Application::shared().setArguments(std::move(arguments));
        helper->applicationDidFinishLaunching();
    }
    void launchOnState() { launch({"tidewatch", "--state", statePath.string()}); }

    // Reads as a folder event or a tick would, and lets the queued steps run.
    void readAndSettle()
    {
        In::read(*helper);
        drainMain();
    }

    // An activity left on screen by someone else, e.g. an earlier run.
    std::string leftOver(const std::string& title)
    {
        // Goes straight to the service, so the helper has no handle on the activity and writes no
        // log line. The request does appear in the service's calls, which is why many tests call
        // clearCalls afterwards.
        return service
            ->request(IslandAttributes::activityTypeName, R"({"name":"Quenlark"})", stateJson(title),
                std::nullopt, 0)
            .id;
    }

    // The service's log in short: "request A", "update A", "end", "refuse".
    std::vector<std::string> calls() const
    {
        // A call with an error counts as a refusal whatever its operation. An end is listed by its
        // id, the others by the title in their content, so expectations can name the content and
        // still tell which activity was ended.
        std::vector<std::string> out;
        for (const auto& call : service->calls()) {
            std::string title;
            if (call.contentState)
                title = " " + std::string(boost::json::parse(*call.contentState).at("title").as_string());
            if (call.error)
                out.push_back("refuse" + title);
            else if (call.operation == InMemoryActivityService::Call::Operation::end)
                out.push_back("end " + call.id);
            else
                out.push_back(std::string(platform::toString(call.operation)) + title);
        }
        return out;
    }

    std::string log() const { return test_support::readText(folder / "island-helper.log"); }

    // The log's lines without their timestamps, after checking their form.
    std::vector<std::string> logMessages() const
    {
        std::vector<std::string> out;
        std::istringstream in(log());
        // The timestamp takes 20 characters and the space after it one more; the size checks in
        // the note tests count on these 21. A message with a line break does not fit this form,
        // because its second line has no timestamp.
        static const std::regex entry(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) (.*))");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, entry)) << line;
            out.push_back(m.size() > 2 ? m[2].str() : line);
        }
        return out;
    }

    // A word in place of an id when no handle is held, so that a comparison can be written in one
    // line and a failure reads clearly.
    std::string heldId() { return In::activity(*helper) ? In::activity(*helper)->id() : "absent"; }
};

using Calls = std::vector<std::string>;

// ---- read

TEST_F(IslandHelperTest, ReadSequences)
{
    // The documents of a row go to one helper in order, and what each leads to depends on those
    // before it. In the row of invalid documents the last A asks nothing of the service: the
    // broken files in between have left the recorded content at A, so it counts as unchanged.
    const struct {
        const char* name;
        std::vector<std::string> documents;
        Calls expected;
    } cases[] = {
        {"A, B, A: three shows", {showing("A"), showing("B"), showing("A")},
            {"request A", "update B", "update A"}},
        {"A, hidden, A: show, hide, show", {showing("A"), hidden, showing("A")},
            {"request A", "end memory-1", "request A"}},
        {"the same content twice", {showing("A"), showing("A")}, {"request A"}},
        {"the same content with other spacing and key order",
            {showing("A"),
                "{\n  \"state\": {\"title\": \"A\", \"tint\": \"blue\", \"lines\": [], \"actions\": [],"
                " \"trail\": \"1m\", \"symbol\": \"bolt\", \"mode\": \"m\"},\n  \"show\": true\n}\n"},
            {"request A"}},
        {"invalid documents change nothing",
            {showing("A"), "", "[]", R"({"show":"yes"})", R"({"show":false,"state":{"title":1}})",
                showing("A")},
            {"request A"}},
        {"show true without a state hides", {showing("A"), R"({"show":true,"state":null})"},
            {"request A", "end memory-1"}},
        {"hidden with nothing shown asks nothing", {hidden, hidden}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service and a new helper for each row: ids start again at memory-1, and no content
        // from the row before is remembered as shown.
        service = std::make_shared<InMemoryActivityService>();
        platform::setActivityService(service);
        helper = std::make_shared<IslandHelper>();
        In::path(*helper) = statePath;
        for (const auto& document : c.documents) {
            writeState(document);
            readAndSettle();
        }
        EXPECT_EQ(calls(), c.expected);
        EXPECT_EQ(terminations, 0);
    }
}

TEST_F(IslandHelperTest, ReadRecordsTheContentBeforeShowRuns)
{
    In::path(*helper) = statePath;
    writeState(showing("A"));
    In::read(*helper);
    // The content is recorded in the read itself, so a second read of the same file before the
    // queued show has run finds nothing changed and does not queue another show.
    EXPECT_EQ(In::shown(*helper), content("A"));
    EXPECT_EQ(calls(), Calls {}); // show is queued, not run
    drainMain();
    EXPECT_EQ(calls(), Calls {"request A"});
}

TEST_F(IslandHelperTest, AStateFileThatCannotBeReadEndsTheHelper)
{
    // The name of a row is also the name of the file it makes. A plain read of the endless device
    // behind the link would never come to an end, so the helper has to give up on it instead of
    // waiting for the last byte.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"missing", [](const fs::path&) {}},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        // Opened without blocking: a FIFO without a writer would otherwise
        // hold the helper in open for ever.
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to dev-zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        terminations = 0;
        helper = std::make_shared<IslandHelper>();
        In::path(*helper) = folder / c.name;
        c.make(folder / c.name);
        readAndSettle();
        EXPECT_EQ(terminations, 1);
    }
    // A helper that was given no path takes the same way out as one whose file is gone.
    terminations = 0;
    helper = std::make_shared<IslandHelper>(); // no path at all
    readAndSettle();
    EXPECT_EQ(terminations, 1);
}

// ---- show

TEST_F(IslandHelperTest, ALiveActivityIsUpdatedInPlace)
{
    // Stale counts as live: the activity is still on screen, so its content is replaced under the
    // same id and no new one is requested.
    for (const auto state : {ActivityState::active, ActivityState::stale}) {
        SCOPED_TRACE(platform::toString(state));
        const auto id = leftOver("old");
        ASSERT_TRUE(service->setState(id, state));
        // The activity of the first round is still in the service during the second, so the handle
        // has to be the last in the list; the id check below would fail on the earlier one.
        In::activity(*helper) = IslandHelper::Activity::activities().back();
        service->setEnabled(false); // the switch is not consulted for an update
        service->clearCalls();
        In::queueShow(*helper, content("new"));
        drainMain();
        EXPECT_EQ(calls(), Calls {"update new"});
        EXPECT_EQ(heldId(), id);
        EXPECT_EQ(log(), "");
        service->setEnabled(true);
    }
}

TEST_F(IslandHelperTest, AnActivityThatIsNoLongerLiveIsReplaced)
{
    In::path(*helper) = statePath;
    for (const auto state : {ActivityState::ended, ActivityState::dismissed}) {
        SCOPED_TRACE(platform::toString(state));
        const auto old = leftOver("old");
        // The handle is taken while the activity is live and the state changes afterwards, as when
        // an activity goes away behind the back of a helper that holds it.
        In::activity(*helper) = IslandHelper::Activity::activities().back();
        ASSERT_TRUE(service->setState(old, state));
        service->clearCalls();
        In::queueShow(*helper, content("new"));
        drainMain();
        EXPECT_EQ(calls(), Calls {"request new"}); // the old one is not ended
        EXPECT_NE(heldId(), old);
        EXPECT_EQ(service->find(heldId())->state, ActivityState::active);
    }
    // One line for each round: a new activity is logged as "shown", whereas an update that
    // succeeds leaves no line.
    EXPECT_EQ(logMessages(), (std::vector<std::string> {"shown", "shown"}));
    for (const auto& record : service->allActivities())
        EXPECT_EQ(record.attributes, R"({"name":"Quenlark"})");
}

// The user dismissed the activity after show looked at its state and
// before its update was written: the content was not taken, and shows as a
// new activity in the same step.
TEST_F(IslandHelperTest, AnUpdateThatFoundTheActivityGoneShowsItsContentAsANewActivity)
{
    In::path(*helper) = statePath;
    const auto old = leftOver("old");
    In::activity(*helper) = IslandHelper::Activity::activities().front();
    service->clearCalls();
    // With updates held, the drain below runs show up to its update and leaves it waiting there.
    // That opens the gap in which the dismissal can happen.
    service->holdUpdates(true);
    In::queueShow(*helper, content("new"));
    drainMain();
    // The change is made through another process's view of the store. When the held update is
    // released it finds the activity dismissed, and show goes on to a request.
    ASSERT_TRUE(service->anotherProcess()->setState(old, ActivityState::dismissed));
    service->releaseAll();
    drainMain();
    EXPECT_EQ(calls(), (Calls {"update new", "request new"}));
    EXPECT_NE(heldId(), old);
    EXPECT_EQ(service->find(heldId())->state, ActivityState::active);
    EXPECT_EQ(logMessages(), std::vector<std::string> {"shown"});
}

TEST_F(IslandHelperTest, SwitchedOffOrRefusedLeavesOneLineAndTheHandleAsItWas)
{
    In::path(*helper) = statePath;
    // With the switch off, show stops before it reaches the service: no call is recorded, not even
    // a refused one, and the log line is the sole trace.
    service->setEnabled(false);
    In::queueShow(*helper, content("A"));
    drainMain();
    EXPECT_EQ(calls(), Calls {});
    EXPECT_EQ(heldId(), "absent");

    service->setEnabled(true);
    // The second half needs a held activity that is no longer live, since a live one would be
    // updated and the refusal of the next request would not come into play. After the refusal the
    // old handle must still be there.
    const auto dismissed = leftOver("old");
    In::activity(*helper) = IslandHelper::Activity::activities().back();
    service->setState(dismissed, ActivityState::dismissed);
    service->clearCalls();
    service->refuseNextRequest("the store is full");
    In::queueShow(*helper, content("B"));
    drainMain();
    EXPECT_EQ(calls(), Calls {"refuse B"});
    EXPECT_EQ(heldId(), dismissed);

    EXPECT_EQ(logMessages(),
        (std::vector<std::string> {
            "Live Activities are off for Quenlark", "macOS refused the Live Activity: the store is full"}));
}

TEST_F(IslandHelperTest, RefusedContentIsNotOfferedAgainUntilItChanges)
{
    In::path(*helper) = statePath;
    // The refusal covers one request. The read has recorded A as shown before the request fails,
    // so the second read finds nothing new and does not ask again; B differs from A, is offered
    // and goes through.
    service->refuseNextRequest("no");
    writeState(showing("A"));
    readAndSettle();
    readAndSettle();
    writeState(showing("B"));
    readAndSettle();
    EXPECT_EQ(calls(), (Calls {"refuse A", "request B"}));
}

// ---- hide

TEST_F(IslandHelperTest, HideTwiceEndsOnceThenDoesNothing)
{
    In::path(*helper) = statePath;
    writeState(showing("A"));
    readAndSettle();
    // No step of the loop runs between the two calls, so the second must already see what the
    // first has changed. If the handle and the shown content were cleared in the queued step
    // alone, the activity could be ended twice.
    In::hide(*helper);
    In::hide(*helper);
    drainMain();
    EXPECT_EQ(calls(), (Calls {"request A", "end memory-1"}));
    EXPECT_FALSE(In::shown(*helper));
    EXPECT_EQ(heldId(), "absent");
    EXPECT_EQ(service->find("memory-1")->state, ActivityState::dismissed);
}

TEST_F(IslandHelperTest, HideWithOnlyShownEndsEveryListedActivity)
{
    // Live Activities off: shown is set but no handle is held; what the
    // service lists (here, two left over) is ended all the same.
    In::path(*helper) = statePath;
    leftOver("x");
    leftOver("y");
    service->setEnabled(false);
    In::queueShow(*helper, content("A"));
    // Set by hand because queueShow goes past read, which is what records the content. The show
    // itself finds the switch off and leaves no handle, so the shown content alone has to lead
    // hide to the listed activities.
    In::shown(*helper) = content("A");
    drainMain();
    ASSERT_EQ(heldId(), "absent");
    service->clearCalls();
    In::hide(*helper);
    drainMain();
    EXPECT_EQ(calls(), (Calls {"end memory-1", "end memory-2"}));
    EXPECT_FALSE(In::shown(*helper));
}

TEST_F(IslandHelperTest, HideWithOnlyAnAdoptedActivity)
{
    // An activity from an earlier run is adopted; the first state read is a
    // hidden one.
    const auto old = leftOver("old");
    writeState(hidden);
    launchOnState();
    drainMain();
    // The call list is not cleared here, so it starts with the request made by leftOver. This
    // helper has shown nothing itself; the handle adopted at launch is what gives its first hidden
    // read something to end.
    EXPECT_EQ(calls(), (Calls {"request old", "end " + old}));
    EXPECT_EQ(heldId(), "absent");
}

TEST_F(IslandHelperTest, HideEndsInListOrderWaitingForEach)
{
    In::path(*helper) = statePath;
    const auto first = leftOver("1");
    const auto second = leftOver("2");
    In::shown(*helper) = content("1");
    service->clearCalls();
    // With ends held, the first one stays open until it is released. The second must not appear in
    // the calls before that, which shows that they are awaited one after the other and not started
    // together.
    service->holdEnds(true);
    In::hide(*helper);
    drainMain();
    EXPECT_EQ(calls(), Calls {"end " + first});
    service->releaseNext();
    drainMain();
    EXPECT_EQ(calls(), (Calls {"end " + first, "end " + second}));
}

// ---- end

TEST_F(IslandHelperTest, EndEndsEveryActivityInOrderThenTerminates)
{
    const auto a = leftOver("a");
    const auto b = leftOver("b");
    const auto c = leftOver("c");
    service->clearCalls();
    service->holdEnds(true);
    In::end(*helper);
    EXPECT_EQ(calls(), Calls {}); // queued
    // Each drain runs the step up to its next held end, and releaseNext lets that one through. The
    // count of terminations must stay at 0 all the while: quitting with an end still open could
    // leave an activity on screen.
    for (const auto& id : {a, b, c}) {
        drainMain();
        EXPECT_EQ(calls().back(), "end " + id);
        EXPECT_EQ(terminations, 0);
        service->releaseNext();
    }
    drainMain();
    EXPECT_EQ(calls(), (Calls {"end " + a, "end " + b, "end " + c}));
    EXPECT_EQ(terminations, 1);
    for (const auto& record : service->allActivities())
        EXPECT_EQ(record.state, ActivityState::dismissed); // immediate dismissal
}

TEST_F(IslandHelperTest, EndTakesItsListWhenItsStepRuns)
{
    // Calling end queues a step, and the list of activities is taken when that step runs. An
    // activity requested in between, for instance by a show that was queued earlier, is therefore
    // taken down too.
    In::end(*helper);
    const auto late = leftOver("late"); // requested after end was called
    service->clearCalls();
    drainMain();
    EXPECT_EQ(calls(), Calls {"end " + late});
    EXPECT_EQ(terminations, 1);
}

TEST_F(IslandHelperTest, EndStopsTheTimerAndTheWatcherAndKeepsThem)
{
    writeState(showing("A"));
    launchOnState();
    drainMain();
    // Copies of the two pointers, so that the checks after end can tell a stopped timer and
    // watcher from ones that were dropped or replaced.
    const auto timer = In::timer(*helper);
    const auto source = In::source(*helper);
    ASSERT_TRUE(timer && source);
    In::end(*helper);
    // Checked before the loop runs: both stop within the call to end, so neither can start another
    // read while the activities are being taken down.
    EXPECT_FALSE(timer->isValid());
    EXPECT_TRUE(source->isCancelled());
    EXPECT_EQ(In::timer(*helper), timer);
    EXPECT_EQ(In::source(*helper), source);
    drainMain();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(In::shown(*helper), content("A")); // end leaves these alone
    EXPECT_NE(heldId(), "absent");

    // No further read from the watcher.
    service->clearCalls();
    writeState(showing("B"));
    drainMain();
    EXPECT_EQ(calls(), Calls {});
}

TEST_F(IslandHelperTest, AStateFileMissingAtLaunchEndsAfterTheLaunchSequence)
{
    // end runs inside the first read, before the watcher and the timer
    // exist; both are still created afterwards, and the process ends when
    // the queued step has run.
    launchOnState();
    ASSERT_TRUE(In::timer(*helper));
    ASSERT_TRUE(In::source(*helper));
    // Still running, because end had neither of them to stop when the first read called it.
    EXPECT_TRUE(In::timer(*helper)->isValid());
    EXPECT_FALSE(In::source(*helper)->isCancelled());
    EXPECT_EQ(terminations, 0);
    drainMain();
    EXPECT_EQ(terminations, 1);
}

// ---- interleavings

TEST_F(IslandHelperTest, AShowQueuedWhileAnotherWaitsForItsUpdateUpdatesTheSameHandle)
{
    const auto id = leftOver("old");
    In::activity(*helper) = IslandHelper::Activity::activities().front();
    service->clearCalls();
    // Both shows get as far as their update on the one handle before either finishes. The second
    // must not take the waiting first for a missing activity and request its own, and the updates
    // keep their order, so C is the content that stays.
    service->holdUpdates(true);
    In::queueShow(*helper, content("B"));
    In::queueShow(*helper, content("C"));
    drainMain();
    EXPECT_EQ(calls(), (Calls {"update B", "update C"})); // both waiting
    service->releaseAll();
    drainMain();
    EXPECT_EQ(heldId(), id);
    EXPECT_EQ(calls(), (Calls {"update B", "update C"}));
}

TEST_F(IslandHelperTest, AHideWhileAShowWaitsForItsUpdate)
{
    const auto id = leftOver("old");
    In::activity(*helper) = IslandHelper::Activity::activities().front();
    // Set by hand, as read would have done before it queued the show.
    In::shown(*helper) = content("B");
    service->clearCalls();
    service->holdUpdates(true);
    In::queueShow(*helper, content("B"));
    drainMain();
    // Hide takes the handle away while the show is suspended in its update. Once released, the
    // show must neither put the handle back nor request a new activity, or something would be on
    // screen while the file says hidden.
    In::hide(*helper);
    drainMain();
    EXPECT_EQ(calls(), (Calls {"update B", "end " + id}));
    EXPECT_EQ(heldId(), "absent");
    service->releaseAll();
    drainMain();
    EXPECT_EQ(calls(), (Calls {"update B", "end " + id})); // the show just finishes
    EXPECT_EQ(heldId(), "absent");
}

TEST_F(IslandHelperTest, AShowQueuedBeforeAHideStillRequestsAndTheNextHiddenReadEndsIt)
{
    In::path(*helper) = statePath;
    writeState(showing("A"));
    In::read(*helper); // show(A) queued
    // The order matters: the show of A is still queued when the hidden state is read. That hide
    // clears the shown content and finds no activity to end, and only then does the show run and
    // put A on screen with nothing recorded as shown.
    writeState(hidden);
    In::read(*helper); // hide runs now: nothing listed yet
    drainMain();
    EXPECT_EQ(calls(), Calls {"request A"});
    EXPECT_FALSE(In::shown(*helper));
    const auto id = heldId();
    // Mended by the next read. A hidden document asks for hide even when no content is recorded,
    // and hide then finds the handle that the late show has left. In a running helper the timer's
    // tick brings this read about, at an interval of two seconds.
    readAndSettle(); // the same hidden state, read again
    EXPECT_EQ(calls(), (Calls {"request A", "end " + id}));
    EXPECT_EQ(heldId(), "absent");
}

// ---- launch and tick

TEST_F(IslandHelperTest, WithoutAStateFileTheHelperQuitsAtOnce)
{
    // The second list has the option but no value after it, which counts as no state file.
    for (const auto& arguments :
        std::vector<std::vector<std::string>> {{"tidewatch"}, {"tidewatch", "--parent", "1", "--state"}}) {
        terminations = 0;
        helper = std::make_shared<IslandHelper>();
        // An activity is there to be adopted, so the checks show that the helper quits before it
        // looks for one; it is neither taken over nor ended.
        leftOver("left");
        service->clearCalls();
        launch(arguments);
        // Checked before the drain: with no state file the helper quits within the launch call,
        // without queuing a step first.
        EXPECT_EQ(terminations, 1);
        EXPECT_FALSE(In::path(*helper));
        EXPECT_EQ(heldId(), "absent"); // nothing adopted
        EXPECT_FALSE(In::timer(*helper));
        EXPECT_FALSE(In::source(*helper));
        drainMain();
        EXPECT_EQ(calls(), Calls {});
    }
    // No log file either, since the log's place is derived from the state path and there is none.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(IslandHelperTest, LaunchAdoptsTheFirstRunningActivity)
{
    const auto first = leftOver("1");
    leftOver("2");
    service->clearCalls();
    writeState(showing("A"));
    launch({"tidewatch", "--parent", "-5", "--state", statePath.string()});
    // Of several running activities the first in the list is taken. The content read at launch
    // then goes to it as an update, so no request is made and no "shown" line is written.
    EXPECT_EQ(heldId(), first);
    EXPECT_EQ(In::parent(*helper), -5);
    EXPECT_EQ(*In::path(*helper), statePath);
    EXPECT_EQ(In::timer(*helper)->interval(), platform::RepeatingTimer::Interval(2.0));
    drainMain();
    EXPECT_EQ(calls(), Calls {"update A"});
    EXPECT_EQ(log(), "");
}

TEST_F(IslandHelperTest, ARelativeStatePathIsTakenFromTheCurrentFolder)
{
    const auto saved = fs::current_path();
    fs::current_path(folder);
    writeState(showing("A"));
    launch({"tidewatch", "--state", "state.json"});
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow. The stored path must be absolute by now: later reads run from whatever folder is
    // current then.
    fs::current_path(saved);
    EXPECT_EQ(*In::path(*helper), statePath);
    drainMain();
    EXPECT_EQ(calls(), Calls {"request A"});
}

TEST_F(IslandHelperTest, TheFolderWatcherTriggersARead)
{
    writeState(showing("A"));
    launchOnState();
    drainMain();
    In::timer(*helper)->invalidate(); // only the watcher can tell of the change now
    writeState(showing("B"));
    // Writing the state renames a new file over the old one, so the watcher has to notice a change
    // in the folder, not in the file it replaced. The wait is needed because the event comes from
    // the system at a time of its own.
    ASSERT_TRUE(runMainUntil([&] { return calls().size() == 2; }));
    EXPECT_EQ(calls(), (Calls {"request A", "update B"}));
    // Removing the file is a folder event as well; the read that it sets off finds no file and
    // ends the helper.
    fs::remove(statePath);
    ASSERT_TRUE(runMainUntil([&] { return terminations == 1; }));
}

TEST_F(IslandHelperTest, TickProbesTheParentThenReads)
{
    // A process id that surely belongs to no process: a child that has
    // exited and been reaped.
    test_support::ChildProcess exited({"/bin/true"});
    ASSERT_EQ(exited.wait(), 0);
    const pid_t child = exited.pid();

    In::path(*helper) = statePath;
    writeState(showing("A"));
    // The rows share one helper and build on each other: the first requests memory-1, the next two
    // update it, and the last finds the parent gone and ends it. Content D is in the file by then
    // but must not reach the service.
    const struct {
        std::int32_t parent;
        std::string state;
        int terminations;
        Calls calls;
    } cases[] = {
        {0, showing("A"), 0, {"request A"}}, // no watch: reads
        {-5, showing("B"), 0, {"update B"}}, // no watch: reads
        {::getpid(), showing("C"), 0, {"update C"}}, // alive: reads
        {child, showing("D"), 1, {"end memory-1"}}, // gone: ends without reading
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parent);
        In::parent(*helper) = c.parent;
        writeState(c.state);
        service->clearCalls();
        In::tick(*helper);
        drainMain();
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(terminations, c.terminations);
    }
}

// ---- note

TEST_F(IslandHelperTest, NoteWritesNothingWithoutAPath)
{
    In::note(*helper, "shown");
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(IslandHelperTest, NoteCreatesThenAppends)
{
    In::path(*helper) = statePath;
    In::note(*helper, "shown");
    EXPECT_EQ(logMessages(), std::vector<std::string> {"shown"});
    In::note(*helper, "first\nsecond");
    const auto text = log();
    // Two entries: each starts with 21 characters of timestamp and space, then come "shown" with
    // its line feed, 6, and the two-line message with its own, 13, which makes 61. The second
    // message thus starts at 21 + 6 + 21 = 48.
    EXPECT_EQ(text.size(), 2 * 21 + 6 + 13);
    EXPECT_EQ(text.substr(21, 6), "shown\n");
    EXPECT_EQ(text.substr(21 + 6 + 21), "first\nsecond\n");
}

TEST_F(IslandHelperTest, NoteKeepsALogOfTheBoundAndReplacesALargerOne)
{
    In::path(*helper) = statePath;
    // The bound is checked before the line is added, so a log of exactly 64000 bytes is kept and
    // grows to 64027. One byte more and the old log is dropped, leaving the new entry of 21 + 6 =
    // 27 bytes.
    for (const std::size_t size : {std::size_t(64000), std::size_t(64001)}) {
        SCOPED_TRACE(size);
        std::ofstream(folder / "island-helper.log", std::ios::binary | std::ios::trunc)
            << std::string(size, 'x');
        In::note(*helper, "shown");
        const auto text = log();
        if (size == 64000) {
            EXPECT_EQ(text.size(), 64000u + 27u);
            EXPECT_EQ(text.substr(0, 64000), std::string(64000, 'x'));
        } else {
            EXPECT_EQ(text.size(), 27u);
            EXPECT_EQ(logMessages(), std::vector<std::string> {"shown"});
        }
    }
}

// Whoever can write to the state folder can plant a link where the log goes;
// the helper must never write through it, nor create what it names.
TEST_F(IslandHelperTest, NoteNeverFollowsWhatIsInTheLogsPlace)
{
    In::path(*helper) = statePath;
    const auto logPath = folder / "island-helper.log";
    const auto target = folder / "target";
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a small file",
            [&] {
                std::ofstream(target) << "keep";
                fs::create_symlink(target, logPath);
            }},
        {"a link to a file past the bound",
            [&] {
                std::ofstream(target) << std::string(70000, 'x');
                fs::create_symlink(target, logPath);
            }},
        {"a dangling link", [&] { fs::create_symlink(target, logPath); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(logPath.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the link or FIFO itself and not what a link names, so the target is removed
        // separately and the next row starts with neither.
        fs::remove(logPath);
        fs::remove(target);
        c.plant();
        // A target that does not exist counts as 0 bytes, before and after. An entry written
        // through the link would make it 27 bytes or longer.
        const auto before = fs::exists(target) ? fs::file_size(target) : 0;
        // The check that follows uses symlink_status, which looks at the entry in the log's place
        // without following it; a link to a regular file would otherwise pass for one.
        In::note(*helper, "shown");
        // Treated as a log past the bound: replaced by a file of our own.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(logPath)));
        EXPECT_EQ(logMessages(), std::vector<std::string> {"shown"});
        EXPECT_EQ(fs::exists(target) ? fs::file_size(target) : 0, before);
    }
}

// A service that cannot take an update or an end right now, after its own
// retries, as a locked or full store does.
class FailingService : public InMemoryActivityService {
public:
    // While a text is set, each call of that kind fails with it, unlike refuseNextRequest, which
    // covers a single request. A failing call does not get to the base class, so it does not show
    // up in the recorded calls and changes no activity.
    std::optional<std::string> updateFailure, endFailure;

    // A coroutine, so the exception is not raised by the call itself but reaches the caller when
    // it awaits the result.
    boost::asio::awaitable<void> update(std::string id, std::string contentState,
        std::optional<platform::Date> staleDate, double relevance) override
    {
        if (updateFailure)
            throw platform::ActivityError(*updateFailure);
        co_await InMemoryActivityService::update(
            std::move(id), std::move(contentState), staleDate, relevance);
    }
    boost::asio::awaitable<void> end(std::string id, std::optional<std::string> contentState,
        platform::ActivityUIDismissalPolicy policy) override
    {
        if (endFailure)
            throw platform::ActivityError(*endFailure);
        co_await InMemoryActivityService::end(std::move(id), std::move(contentState), policy);
    }
};

TEST_F(IslandHelperTest, AnUpdateOrEndTheServiceCouldNotTakeIsLoggedWithItsReason)
{
    // Kept under its own type to set the failures, and also as the fixture's service so that
    // leftOver and the other helpers work on the same object.
    auto failing = std::make_shared<FailingService>();
    service = failing;
    platform::setActivityService(service);
    In::path(*helper) = statePath;
    writeState(showing("A"));
    readAndSettle();

    failing->updateFailure = "the store is locked";
    writeState(showing("B"));
    readAndSettle();
    // The hidden state makes the helper end memory-1, which fails and leaves it running in the
    // service.
    failing->endFailure = "the disk is full";
    writeState(hidden);
    readAndSettle();
    // Now two activities are running, memory-1 and this one, so end fails twice and the log closes
    // with two equal lines after the one from hide.
    leftOver("second");
    In::end(*helper);
    drainMain();

    EXPECT_EQ(logMessages(),
        (std::vector<std::string> {"shown", "could not update the Live Activity: the store is locked",
            "could not end the Live Activity: the disk is full",
            // Each activity that end could not take down, and the helper still quits.
            "could not end the Live Activity: the disk is full",
            "could not end the Live Activity: the disk is full"}));
    EXPECT_EQ(terminations, 1);
}

} // namespace
