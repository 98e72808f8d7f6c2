/*
 * Checks which trailing texts count as progress and what whole percentage they give, through one
 * table of text and expected result. Halves and fractions round to the nearest: 12.5 becomes 13,
 * and 3/7, which is 42.86, becomes 43.
 */
#include "Surface/Progress.h"

#include <gtest/gtest.h>

using platform::surface::progressPercent;

TEST(Progress, TrailsThatReadAsProgress)
{
    const std::vector<std::pair<const char*, std::optional<int>>> cases {
        {"64%", 64},
        {" 12.5 % ", 13},
        {"0%", 0},
        {"100%", 100},
        {"3/4", 75},
        {"3/7", 43},
        {"0/5", 0},
        {"7/7", 100},
        {"101%", std::nullopt},
        {"-5%", std::nullopt},
        {"%", std::nullopt},
        {"nan%", std::nullopt},
        {"5/4", std::nullopt}, // more done than there is
        {"3/0", std::nullopt},
        {"-1/4", std::nullopt},
        {"1/-4", std::nullopt},
        {"3/4 files", std::nullopt},
        {"2m", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [trail, expected] : cases)
        EXPECT_EQ(progressPercent(trail), expected) << trail;
}
