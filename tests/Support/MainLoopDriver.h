#pragma once
// Driving the main run loop from a test: run until an outcome holds, with a
// catch-all deadline that fails the test instead of letting it hang.

#include "App/Application.h"

#include <boost/asio/executor_work_guard.hpp>

#include <chrono>
#include <functional>

namespace test_support {

// Runs the main run loop until `done()` holds; false when `limit` passed first.
inline bool runMainUntil(
    const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto& loop = platform::mainRunLoop();
    loop.restart();
    // Keeps run_one_for waiting for timers and descriptors instead of
    // returning at once when nothing is ready.
    auto guard = boost::asio::make_work_guard(loop);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        loop.run_one_for(std::chrono::milliseconds(5));
        if (loop.stopped())
            loop.restart();
    }
    return true;
}

// Runs everything that is ready now, and what that queues in turn.
inline void drainMain()
{
    auto& loop = platform::mainRunLoop();
    loop.restart();
    loop.poll();
}

} // namespace test_support
