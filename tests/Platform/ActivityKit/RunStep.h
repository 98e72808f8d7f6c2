#pragma once
// Runs one step of asynchronous work on the main loop to its end, for the
// service's tests: the loop is driven until the step completes, within a
// generous bound that fails the test rather than letting it hang.

#include "App/Application.h"
#include "tests/Support/MainLoopDriver.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>

inline void runStep(std::function<boost::asio::awaitable<void>()> step)
{
    using namespace std::chrono_literals;
    bool done = false;
    std::exception_ptr failure;
    boost::asio::co_spawn(
        platform::mainExecutor(),
        [step, &done]() -> boost::asio::awaitable<void> {
            co_await step();
            EXPECT_TRUE(platform::isMainThread());
        },
        [&](std::exception_ptr e) {
            failure = e;
            done = true;
        });
    ASSERT_TRUE(test_support::runMainUntil([&] { return done; }, 30s)) << "step did not complete";
    if (failure)
        std::rethrow_exception(failure);
}
