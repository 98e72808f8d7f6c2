// The activity states' names: what the store keeps and activityctl shows
// reads back as the same state.

#include "ActivityKit/Activity.h"

#include "tests/Support/NameTableChecks.h"

#include <gtest/gtest.h>

using platform::ActivityState;

TEST(ActivityStateNames, RoundTrip)
{
    test_support::expectNameTable<ActivityState>(platform::activityStateNames,
        test_support::enumOrdinal<ActivityState>, test_support::enumOrdinal(ActivityState::pending) + 1);
    for (const auto& row : platform::activityStateNames)
        EXPECT_EQ(platform::toString(row.value), row.name);
}
