/*
 * Converts moments to whole microseconds since 1970, back again, and to UTC text built from that
 * same count.
 */
#include "ActivityKit/DateText.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace platform {

std::int64_t microsSinceEpoch(Date date)
{
    // Floor rounds toward the past on both sides of 1970: 1.5 microseconds before it gives -2,
    // where a cast gives -1.
    return std::chrono::floor<std::chrono::microseconds>(date.time_since_epoch()).count();
}

Date dateFromMicros(std::int64_t micros)
{
    // A damaged store may hold any number; beyond what a Date holds it means
    // "as far as it goes", never a wrapped-around moment.
    using std::chrono::microseconds;
    // Rounded inward, so that a clamped count still fits when converted back.
    constexpr auto lowest = std::chrono::ceil<microseconds>(Date::min().time_since_epoch()).count();
    constexpr auto highest = std::chrono::floor<microseconds>(Date::max().time_since_epoch()).count();
    micros = std::clamp<std::int64_t>(micros, lowest, highest);
    return Date(std::chrono::duration_cast<Date::duration>(microseconds(micros)));
}

std::string utcText(Date date)
{
    auto micros = microsSinceEpoch(date);
    auto seconds = micros / 1'000'000;
    auto fraction = micros % 1'000'000;
    // Division truncates toward zero: -1 gives second 0 and fraction -1, turned here into second
    // -1 and 999999, which prints as 23:59:59.999999.
    if (fraction < 0) {
        fraction += 1'000'000;
        seconds -= 1;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(fraction));
    return buffer;
}

} // namespace platform
