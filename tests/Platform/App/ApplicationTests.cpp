/*
 * Exercises the application object, the main loop and queueOnMain together on the main thread. The
 * tests share one Application and one loop, so a test that installs a delegate, chore or handler
 * in its own process takes it out again, and one that stopped the loop restarts it. The launch and
 * chore tests let run() drive the loop and stop it from inside; the queueOnMain tests drive it
 * with runMainUntil or drainMain. Cases that end the process are death tests, which run in a
 * child.
 */
#include "App/Application.h"
#include "App/RepeatingTimer.h"
#include "tests/Support/MainLoopDriver.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace platform;
using test_support::drainMain;
using test_support::runMainUntil;

namespace {

struct RecordingDelegate : ApplicationDelegate {
    int launches = 0;
    bool onMain = false;
    void applicationDidFinishLaunching() override
    {
        ++launches;
        onMain = isMainThread();
        mainRunLoop().stop(); // lets run() return to the test
    }
};

} // namespace

TEST(Application, RunDeliversTheLaunchOnceOnTheMainThread)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    Application::shared().setDelegate(delegate);
    Application::shared().run();
    Application::shared().setDelegate(nullptr);
    // A stopped loop returns from run at once until it is restarted, so without this the tests
    // after it would find their work never executed.
    mainRunLoop().restart();
    EXPECT_EQ(delegate->launches, 1);
    EXPECT_TRUE(delegate->onMain);
}

// A burst of work, then a repeating timer that keeps firing with nothing
// else going on, then work again: the chore runs on a timer's turn once the
// quiet spell has passed, once for each stretch of work, and the timer's
// own firings never count as work.
TEST(Application, TheSettledChoreRunsOnceAQuietSpellAfterWorkOnATimersTurn)
{
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    constexpr auto quiet = 150ms;
    std::vector<std::string> order;
    Clock::time_point lastWork;
    std::vector<Clock::duration> choreAfterWork;
    int ticks = 0;
    // Each step queues the next, as a change's steps do.
    std::function<void(int)> work = [&](int steps) {
        order.push_back("work");
        lastWork = Clock::now();
        // work(3) posts work(2), which posts work(1), so one call records three entries, each from
        // its own turn of the loop. The posted lambda refers to the local function object, which
        // outlives the run.
        if (steps > 1)
            boost::asio::post(mainExecutor(), [&work, steps] { work(steps - 1); });
    };
    std::shared_ptr<RepeatingTimer> timer;
    struct Launch : ApplicationDelegate {
        std::function<void()> start;
        void applicationDidFinishLaunching() override { start(); }
    };
    auto delegate = std::make_shared<Launch>();
    delegate->start = [&] {
        work(3);
        timer = RepeatingTimer::scheduled(20ms, [&](RepeatingTimer& t) {
            ++ticks;
            // With a tick every 20 ms, more than 30 ticks take about 600 ms, four times the quiet
            // spell. A chore that ran again without new work would add a second "chore" in that
            // time and spoil the expected order. Once work(2) has run, the last entry is "work",
            // so this branch cannot start it twice.
            if (choreAfterWork.size() == 1 && order.back() == "chore") {
                // Ticks go on a while with nothing to settle, then work again.
                if (ticks > 30)
                    work(2);
            } else if (choreAfterWork.size() == 2 && ticks > 60) {
                t.invalidate();
                mainRunLoop().stop();
            }
        });
    };
    Application::shared().setDelegate(delegate);
    Application::shared().setSettledChore(quiet, [&] {
        order.push_back("chore");
        choreAfterWork.push_back(Clock::now() - lastWork);
    });
    Application::shared().run();
    // The chore refers to this test's locals, so it must be gone before they are.
    Application::shared().setSettledChore({}, nullptr);
    Application::shared().setDelegate(nullptr);
    mainRunLoop().restart();

    EXPECT_EQ(order, (std::vector<std::string> {"work", "work", "work", "chore", "work", "work", "chore"}));
    ASSERT_EQ(choreAfterWork.size(), 2u);
    for (const auto after : choreAfterWork)
        EXPECT_GE(after, quiet);
}

TEST(Application, TerminateCallsTheInstalledHandlerInsteadOfExiting)
{
    int calls = 0;
    Application::shared().setTerminationHandler([&] { ++calls; });
    Application::shared().terminate();
    Application::shared().setTerminationHandler(nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(ApplicationDeathTest, TerminateEndsTheProcessWithStatusZero)
{
    EXPECT_EXIT(
        {
            Application::shared().setTerminationHandler(nullptr);
            Application::shared().terminate();
            std::abort(); // not reached when terminate ends the process
        },
        testing::ExitedWithCode(0), "");
}

TEST(ApplicationDeathTest, MainThreadAssertionStopsOtherThreads)
{
    EXPECT_TRUE(isMainThread());
    assertMainThread(); // on the main thread: nothing happens
    // The join matters: destroying a thread that is still joinable ends the program by itself, and
    // the test would then pass without the assertion having fired.
    EXPECT_DEATH(std::thread([] { assertMainThread(); }).join(), "");
}

TEST(QueueOnMain, ReturnsBeforeTheStepStartsAndStepsRunInQueueOrder)
{
    std::vector<std::string> order;
    // The caller is itself posted so that it runs on the loop, where a step could be started
    // inline. Queued from outside, no step could run before the loop is driven, and the order
    // would prove little.
    boost::asio::post(mainExecutor(), [&] {
        queueOnMain([&]() -> boost::asio::awaitable<void> {
            order.push_back("first");
            co_return;
        });
        queueOnMain([&]() -> boost::asio::awaitable<void> {
            order.push_back("second");
            co_return;
        });
        order.push_back("caller done");
    });
    ASSERT_TRUE(runMainUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string> {"caller done", "first", "second"}));
}

TEST(QueueOnMain, OtherWorkRunsWhileAStepWaits)
{
    std::vector<std::string> order;
    // This deadline never arrives, so only the cancel in the second step can end the wait.
    boost::asio::steady_timer gate(mainRunLoop(), boost::asio::steady_timer::time_point::max());
    queueOnMain([&]() -> boost::asio::awaitable<void> {
        order.push_back("waiting");
        boost::system::error_code ec;
        // Cancelling completes the wait with an error. Redirecting it into ec keeps it from being
        // thrown, which would end the program instead of resuming the step.
        co_await gate.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        order.push_back("resumed on main: " + std::to_string(isMainThread()));
    });
    queueOnMain([&]() -> boost::asio::awaitable<void> {
        order.push_back("other");
        gate.cancel();
        co_return;
    });
    ASSERT_TRUE(runMainUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string> {"waiting", "other", "resumed on main: 1"}));
}

TEST(QueueOnMain, TheStepKeepsWhatItCapturedUntilItFinishes)
{
    // A coroutine lambda's captures live in the lambda object; the queue
    // must keep it alive across the step's pauses.
    auto text = std::make_shared<std::string>("kept");
    // The only strong reference moves into the step's lambda, so this weak one tells whether the
    // captures are still alive.
    std::weak_ptr<std::string> watch = text;
    std::string seen;
    boost::asio::steady_timer pause(mainRunLoop(), std::chrono::milliseconds(1));
    queueOnMain([text = std::move(text), &seen, &pause]() -> boost::asio::awaitable<void> {
        co_await pause.async_wait(boost::asio::use_awaitable);
        seen = *text;
    });
    ASSERT_TRUE(runMainUntil([&] { return !seen.empty(); }));
    // The condition above holds as soon as the text is read; draining lets the finished step be
    // destroyed before the captures are checked.
    drainMain();
    EXPECT_EQ(seen, "kept");
    EXPECT_TRUE(watch.expired());
}

TEST(QueueOnMainDeathTest, AStepThatThrowsStopsTheProgram)
{
    EXPECT_DEATH(
        {
            queueOnMain([]() -> boost::asio::awaitable<void> {
                throw std::runtime_error("escaped");
                // Never reached, but it makes the lambda a coroutine, so the exception is raised
                // inside the running step and not by the plain call of the lambda.
                co_return;
            });
            drainMain();
        },
        "");
}
