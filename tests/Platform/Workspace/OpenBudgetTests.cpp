/*
 * Checks a budget that allows opens at a rate per second, with made-up clock readings in place of
 * waiting. Each test asks for more opens than one instant can give and counts the grants. Calls on
 * one budget build on each other, since what was taken stays spent.
 */
#include "Workspace/OpenBudget.h"

#include <gtest/gtest.h>

using platform::OpenBudget;
using namespace std::chrono_literals;

namespace {

// How many of `attempts` opens, all at `at`, the budget allows.
int granted(OpenBudget& budget, OpenBudget::Clock::time_point at, int attempts)
{
    int n = 0;
    for (int i = 0; i < attempts; ++i)
        n += budget.take(at);
    return n;
}

} // namespace

TEST(OpenBudget, ABurstOfTheRateThenTheRateItself)
{
    auto start = OpenBudget::Clock::now();
    OpenBudget budget(4, start);
    EXPECT_EQ(granted(budget, start, 100), 4);
    EXPECT_EQ(granted(budget, start + 100ms, 10), 0) << "0.4 of an open is not one";
    // A quarter of a second at 4 a second earns exactly one open.
    EXPECT_EQ(granted(budget, start + 250ms, 10), 1);
    EXPECT_EQ(granted(budget, start + 1250ms, 10), 4);
}

TEST(OpenBudget, AnIdleBudgetHoldsOneSecondsWorthAtMost)
{
    auto start = OpenBudget::Clock::now();
    OpenBudget budget(4, start);
    EXPECT_EQ(granted(budget, start + 1h, 100), 4);
}

TEST(OpenBudget, AClockReadBeforeTheLastTakesNothingBack)
{
    auto start = OpenBudget::Clock::now();
    OpenBudget budget(2, start);
    EXPECT_EQ(granted(budget, start + 1s, 2), 2);
    EXPECT_EQ(granted(budget, start, 5), 0);
    // Counted from the latest reading, 0.5 s at 2 a second earns one.
    EXPECT_EQ(granted(budget, start + 1500ms, 5), 1);
}

TEST(OpenBudget, LessThanOneASecondStillOpensNowAndThen)
{
    auto start = OpenBudget::Clock::now();
    OpenBudget budget(0.5, start);
    // Below one a second the budget still holds one whole open, earned again after 2 s.
    EXPECT_EQ(granted(budget, start, 5), 1);
    EXPECT_EQ(granted(budget, start + 1s, 5), 0);
    EXPECT_EQ(granted(budget, start + 2s, 5), 1);
}
