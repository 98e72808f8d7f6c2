// The trail as progress: one table for every surface that shows it.

#include "Presentations/Progress.h"

#include <gtest/gtest.h>

using platform::presentations::progressPercent;

TEST(Progress, TrailsThatReadAsProgress)
{
    const struct {
        const char* trail;
        std::optional<int> percent;
    } cases[] = {
        // The two forms, blanks around and between their parts.
        {"64%", 64},
        {" 12.5 % ", 12},
        {"64 %", 64},
        {"3/4", 75},
        {" 3 / 7 ", 42},
        {"\t3/4\t", 75},
        {"1.5/3", 50},
        // Rounded down: full only when the trail says done.
        {"2/3", 66},
        {"199/200", 99},
        {"99.99%", 99},
        {"7/7", 100},
        {"0.7/0.7", 100}, // exact, not 99.999...
        {"100%", 100},
        {"100.0%", 100},
        {"0%", 0},
        {"0/5", 0},
        {"999999999999999/999999999999999", 100}, // the longest numbers read
        // Anything else.
        {"101%", std::nullopt},
        {"100.5%", std::nullopt},
        {"5/4", std::nullopt}, // more done than there is
        {"3/0", std::nullopt},
        {"0/0", std::nullopt},
        {"-5%", std::nullopt},
        {"+5%", std::nullopt},
        {"-1/4", std::nullopt},
        {"1/-4", std::nullopt},
        {"1e2%", std::nullopt},
        {"nan%", std::nullopt},
        {".5%", std::nullopt},
        {"5.%", std::nullopt},
        {"1.2.3%", std::nullopt},
        {"1000000000000000/1000000000000000", std::nullopt}, // 16 digits: not a count
        {"%", std::nullopt},
        {"/4", std::nullopt},
        {"3/", std::nullopt},
        {"3/4/5", std::nullopt},
        {"3/4 files", std::nullopt},
        {"64%%", std::nullopt},
        {"2m", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progressPercent(c.trail), c.percent) << '"' << c.trail << '"';
}
