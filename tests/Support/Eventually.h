#pragma once
// Waiting in tests for an outcome that another process or thread brings
// about: poll until it holds, with a generous bound, never a fixed sleep.

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Polls `done` until it holds (true) or `limit` passes (false). A short
// pause between polls keeps the loop from starving what it waits for.
inline bool eventually(
    const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace test_support
