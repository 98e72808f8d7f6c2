/*
 * Pins down the text of a log entry: the time in UTC whatever TZ says, one space, the message,
 * then a line feed.
 */
#include "Helper/IslandLog.h"

#include "tests/Support/ScopedEnvironment.h"

#include <gtest/gtest.h>

using namespace std::chrono;

TEST(IslandLog, LineIsUtcTimestampSpaceMessageLineFeed)
{
    // 2026-12-20T04:18:30.987Z, shown in a zone far from UTC.
    const auto when =
        sys_days {year {2026} / 12 / 20} + hours {4} + minutes {18} + seconds {30} + milliseconds {987};
    {
        test_support::ScopedEnvironmentVariable zone(
            "TZ", "Pacific/Kiritimati"); // UTC+14: another date as well
        // The fraction is cut, not rounded: 30.987 s prints as 30.
        EXPECT_EQ(logTimestamp(when), "2026-12-20T04:18:30Z");
        EXPECT_EQ(logLine(when, "shown"), "2026-12-20T04:18:30Z shown\n");
        // A line feed inside the message passes through unescaped, so the second line carries no
        // timestamp.
        EXPECT_EQ(logLine(when, "two\nlines"), "2026-12-20T04:18:30Z two\nlines\n");
    }

    // Single-digit fields are padded to two digits, as in 1 to 01.
    EXPECT_EQ(logTimestamp(sys_days {year {1999} / 1 / 2} + hours {3} + minutes {4} + seconds {5}),
        "1999-01-02T03:04:05Z");
}
