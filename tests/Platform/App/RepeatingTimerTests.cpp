#include "App/RepeatingTimer.h"

#include "App/Application.h"
#include "tests/Support/MainLoopDriver.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace std::chrono_literals;
using test_support::drainMain;
using test_support::runMainUntil;

TEST(RepeatingTimer, FiresRepeatedlyOnTheMainThreadUntilInvalidated)
{
    int fired = 0;
    bool allOnMain = true;
    auto timer = RepeatingTimer::scheduled(10ms, [&](RepeatingTimer& t) {
        allOnMain = allOnMain && isMainThread();
        if (++fired == 3)
            t.invalidate();
    });
    EXPECT_EQ(timer->interval(), RepeatingTimer::Interval(0.01));
    ASSERT_TRUE(runMainUntil([&] { return !timer->isValid(); }));
    drainMain();
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(allOnMain);
}

TEST(RepeatingTimer, DoesNotFireBeforeItsFirstInterval)
{
    int fired = 0;
    auto timer = RepeatingTimer::scheduled(1h, [&](RepeatingTimer&) { ++fired; });
    drainMain();
    EXPECT_EQ(fired, 0);
    timer->invalidate();
    drainMain();
}

TEST(RepeatingTimer, NoBlockRunsAfterInvalidateEvenWhenAFiringWasDue)
{
    // Two timers with the same deadline, each invalidating the other: which
    // one fires first is up to the loop, but the other must never fire.
    int fired = 0;
    std::shared_ptr<RepeatingTimer> a, b;
    a = RepeatingTimer::scheduled(1ms, [&](RepeatingTimer&) {
        ++fired;
        b->invalidate();
        a->invalidate();
    });
    b = RepeatingTimer::scheduled(1ms, [&](RepeatingTimer&) {
        ++fired;
        a->invalidate();
        b->invalidate();
    });
    ASSERT_TRUE(runMainUntil([&] { return fired > 0; }));
    drainMain();
    EXPECT_EQ(fired, 1);
}

TEST(RepeatingTimer, InvalidateLetsGoOfTheBlockAndTheLoopLetsGoOfTheTimer)
{
    // The block holding its owner is the usual cycle; invalidate breaks it.
    auto owner = std::make_shared<int>(7);
    std::weak_ptr<int> ownerWatch = owner;
    std::weak_ptr<RepeatingTimer> timerWatch;
    {
        auto timer = RepeatingTimer::scheduled(1h, [owner = std::move(owner)](RepeatingTimer&) {});
        timerWatch = timer;
        timer->invalidate();
        timer->invalidate(); // twice is harmless
    }
    drainMain();
    EXPECT_TRUE(ownerWatch.expired());
    EXPECT_TRUE(timerWatch.expired());
}
