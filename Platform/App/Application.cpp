#include "App/Application.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

namespace platform {

namespace {
// Static initialisation runs on the thread that starts the process.
const std::thread::id mainThreadId = std::this_thread::get_id();
// Routine events handled so far, on the main thread.
std::size_t routineEvents = 0;
} // namespace

void noteRoutineEvent()
{
    ++routineEvents;
}

asio::io_context& mainRunLoop()
{
    static asio::io_context* loop = new asio::io_context(1); // never destroyed: lives as long as the process
    return *loop;
}

asio::io_context::executor_type mainExecutor()
{
    return mainRunLoop().get_executor();
}

bool isMainThread()
{
    return std::this_thread::get_id() == mainThreadId;
}

void assertMainThread()
{
    if (!isMainThread())
        std::abort();
}

void queueOnMain(std::function<asio::awaitable<void>()> step)
{
    // co_spawn called on the main thread would run the step inline up to its
    // first pause; posting first makes it start on a later turn, so the caller
    // always finishes before the step begins.
    asio::post(mainExecutor(), [step = std::move(step)]() mutable {
        asio::co_spawn(mainExecutor(), std::move(step), [](std::exception_ptr e) {
            // A step has no caller to report to; a failure that escapes it is
            // a programming error.
            if (e)
                std::abort();
        });
    });
}

Application& Application::shared()
{
    static Application* app = new Application();
    return *app;
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate)
{
    delegate_ = std::move(delegate);
}

void Application::run()
{
    assertMainThread();
    auto& loop = mainRunLoop();
    asio::post(loop, [this] {
        if (delegate_)
            delegate_->applicationDidFinishLaunching();
    });
    // Keep running while nothing is queued: a helper may wait for its first
    // timer with no other work pending.
    auto guard = asio::make_work_guard(loop);
    using std::chrono::steady_clock;
    // When the last event that was work was handled, and whether the chore
    // is still due for it (not before any work, not twice). Events are taken one at a time,
    // never polled for in between: a look for more after each would cost a
    // system call every time.
    bool workPending = false;
    steady_clock::time_point lastWork;
    while (!loop.stopped()) {
        const auto routineBefore = routineEvents;
        if (loop.run_one() == 0) // waits for the next event
            break;
        const auto now = steady_clock::now();
        if (routineEvents == routineBefore) {
            lastWork = now;
            workPending = true;
        } else if (settled_ && workPending && now - lastWork >= settledAfter_) {
            workPending = false;
            settled_();
        }
    }
}

void Application::terminate()
{
    if (onTerminate_) {
        onTerminate_();
        return;
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace platform
