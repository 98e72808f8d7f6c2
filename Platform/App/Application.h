#pragma once
// The application object and the main run loop.
//
// The run loop is one Boost.Asio io_context driven by the main thread. It is
// asynchronous, not parallel: timers, folder events and queued steps all run
// one after another on the main thread, so state touched only from there
// needs no lock. A step that waits (for the Live Activity service, say)
// co_awaits, and other main-thread work runs while it waits.
//
// Tests drive the same loop by hand (mainRunLoop().run_for(...), poll(), ...)
// and replace termination with a handler of their own.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace asio = boost::asio;

// The main run loop. Created on first use; lives until the process ends.
asio::io_context& mainRunLoop();
asio::io_context::executor_type mainExecutor();

// The main thread is the thread that started the process.
bool isMainThread();
// Stops the program when called off the main thread: a programming error.
void assertMainThread();

// Says that the event being handled is routine: a repeating timer's firing
// is, so that it never counts as work for the settled chore (see
// Application::setSettledChore). Main thread only.
void noteRoutineEvent();

// Queues a step on the main thread and returns at once. The step starts on a
// later turn of the run loop; nothing waits for it or cancels it. A step that
// throws stops the program.
void queueOnMain(std::function<asio::awaitable<void>()> step);

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // Called once, on the main thread, when the run loop has started.
    virtual void applicationDidFinishLaunching() = 0;
};

// Kept for the shape of an application's entry point; windows and a dock do
// not exist here, so every policy behaves the same.
enum class ActivationPolicy { regular = 0, accessory = 1, prohibited = 2 };

class Application {
public:
    static Application& shared();

    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);
    const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }

    void setActivationPolicy(ActivationPolicy policy) { policy_ = policy; }
    ActivationPolicy activationPolicy() const { return policy_; }

    // The process's command line, argument 0 included.
    void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    const std::vector<std::string>& arguments() const { return arguments_; }

    // Delivers applicationDidFinishLaunching to the delegate, then runs the
    // main run loop until it is stopped, one event at a time; with nothing
    // queued it waits rather than returns, as a background program waits for
    // its next event.
    void run();

    // Runs `chore` on the main thread once work has settled: right after the
    // first firing of a repeating timer that comes at least `quiet` after
    // the last event that was work, provided some work was done since the
    // chore last ran. Every event but a repeating timer's firing is work
    // (what that firing queues, too): a timer that keeps re-checking
    // something unchanged neither holds the chore off nor calls for it
    // again, and the chore runs on its turn, so nothing wakes the program
    // for it (without a repeating timer it never runs). For giving back
    // memory that work left behind, once it has clearly stopped: a chore
    // must be quick and queue nothing. One chore; a
    // null one clears it. Only run() runs it.
    void setSettledChore(std::chrono::steady_clock::duration quiet, std::function<void()> chore)
    {
        settledAfter_ = quiet;
        settled_ = std::move(chore);
    }

    // Ends the process with status 0. Tests install a handler instead, which
    // is called in place of ending the process.
    void terminate();
    void setTerminationHandler(std::function<void()> handler) { onTerminate_ = std::move(handler); }

private:
    Application() = default;

    std::shared_ptr<ApplicationDelegate> delegate_;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    std::vector<std::string> arguments_;
    std::function<void()> onTerminate_;
    std::chrono::steady_clock::duration settledAfter_ {};
    std::function<void()> settled_;
};

} // namespace platform
