/*
 * Looks up option values in an argument list and turns decimal text into a process id. Neither
 * function reports an error: no value is `nullopt`, and bad text is 0, which the helper takes as
 * no parent to watch.
 */
#include "Helper/IslandCommandLine.h"

#include <limits>

std::optional<std::string> optionValue(const std::vector<std::string>& arguments, std::string_view option)
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != option)
            continue;
        // Only the first occurrence counts, with or without a value after it.
        if (i + 1 < arguments.size())
            return arguments[i + 1];
        return std::nullopt;
    }
    return std::nullopt;
}

std::int32_t parseProcessId(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return 0;
    // Accumulated as a magnitude, so that -2147483648 fits.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        magnitude = magnitude * 10 + (c - '0');
        // Tested after each digit, so the 64-bit magnitude stays far from overflowing. 2147483648
        // passes after a minus sign and gives 0 without one.
        if (magnitude > limit)
            return 0;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}
