/*
 * Turns a typed moment into a system clock time point, measured against a `now` that the caller
 * passes in. parseMoment tries the forms in a fixed order: the fixed words, then a date, then a
 * time of today, then a while ago. The small readers take their string_view by reference and cut
 * what they read off its front, so each one carries on where the previous one stopped. Text that
 * fits no form comes back as nullopt.
 */
#include "activityctl/TimeText.h"

#include <cctype>
#include <charconv>
#include <string>

namespace platform::activityctl {

namespace {

using Clock = std::chrono::system_clock;
using namespace std::chrono;

std::string_view trimmed(std::string_view s)
{
    // The cast matters: isspace is undefined for a negative char, which bytes from 0x80 up can be.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Exactly `digits` digits at the front of `s`, consumed.
std::optional<int> fixedNumber(std::string_view& s, std::size_t digits)
{
    if (s.size() < digits)
        return std::nullopt;
    int value = 0;
    // `s` is cut only after all the digits have been read, so a failed read leaves it as it was.
    for (std::size_t i = 0; i < digits; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    s.remove_prefix(digits);
    return value;
}

bool take(std::string_view& s, char c)
{
    if (s.empty() || s.front() != c)
        return false;
    s.remove_prefix(1);
    return true;
}

// "HH:MM[:SS[.fraction]]" at the front of `s`, as time since midnight.
std::optional<microseconds> timeOfDay(std::string_view& s)
{
    auto hours = fixedNumber(s, 2);
    if (!hours || !take(s, ':'))
        return std::nullopt;
    auto minutes = fixedNumber(s, 2);
    if (!minutes)
        return std::nullopt;
    int seconds = 0;
    microseconds fraction {0};
    // Seconds may be left out, but once the colon is taken two digits must follow: "04:18" reads,
    // "04:18:" does not.
    if (take(s, ':')) {
        auto read = fixedNumber(s, 2);
        if (!read)
            return std::nullopt;
        seconds = *read;
        if (take(s, '.')) {
            // The first digit counts 100000 microseconds and each later one a tenth of that: ".5"
            // gives 500000, ".25" gives 200000 + 50000. After six digits the scale is 0, so
            // further digits are consumed without adding anything.
            long long scale = 100000, micros = 0;
            std::size_t digits = 0;
            while (!s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) {
                micros += (s.front() - '0') * scale;
                scale /= 10;
                s.remove_prefix(1);
                ++digits;
            }
            if (digits == 0)
                return std::nullopt;
            fraction = microseconds(micros);
        }
    }
    if (*hours > 23 || *minutes > 59 || seconds > 59)
        return std::nullopt;
    return duration_cast<microseconds>(std::chrono::hours(*hours) + std::chrono::minutes(*minutes) +
               std::chrono::seconds(seconds)) +
        fraction;
}

// "2 hours", "10m", "1h30m": a while, or none.
std::optional<Clock::duration> aWhile(std::string_view s)
{
    Clock::duration total {0};
    bool any = false;
    // Each round reads one number and its unit: "1h30m" adds 3600 s, then 1800 s, for 5400 s in
    // total.
    while (!(s = trimmed(s)).empty()) {
        long long n = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        if (ec != std::errc() || end == s.data() || n > 100'000'000)
            return std::nullopt;
        s.remove_prefix(std::size_t(end - s.data()));
        s = trimmed(s);
        std::size_t letters = 0;
        // The unit is the whole run of letters, matched exactly and in lower case. A bare "10" has
        // an empty unit, which matches no name and is refused.
        while (letters < s.size() && std::isalpha(static_cast<unsigned char>(s[letters])))
            ++letters;
        const std::string_view unit = s.substr(0, letters);
        s.remove_prefix(letters);
        auto is = [&](std::initializer_list<std::string_view> names) {
            for (auto name : names)
                if (unit == name)
                    return true;
            return false;
        };
        if (is({"s", "sec", "secs", "second", "seconds"}))
            total += std::chrono::seconds(n);
        else if (is({"m", "min", "mins", "minute", "minutes"}))
            total += std::chrono::minutes(n);
        else if (is({"h", "hr", "hour", "hours"}))
            total += std::chrono::hours(n);
        else if (is({"d", "day", "days"}))
            total += std::chrono::hours(24 * n);
        else if (is({"w", "week", "weeks"}))
            total += std::chrono::hours(24 * 7 * n);
        else
            return std::nullopt;
        any = true;
    }
    // Without this, an empty text, or "ago" alone, would read as zero time and so as now.
    if (!any)
        return std::nullopt;
    return total;
}

} // namespace

std::optional<Clock::time_point> parseMoment(std::string_view text, Clock::time_point now)
{
    std::string_view s = trimmed(text);
    // The system clock counts in UTC, so rounding down to whole days gives UTC midnight.
    const auto midnight = floor<days>(now);
    if (s == "now")
        return now;
    if (s == "today")
        return midnight;
    if (s == "yesterday")
        return midnight - days(1);
    if (s == "tomorrow")
        return midnight + days(1);

    // A date, and perhaps a time of that day.
    if (s.size() >= 10 && s[4] == '-') {
        std::string_view rest = s;
        auto y = fixedNumber(rest, 4);
        // Each step runs only if the one before it succeeded, so testing `d` alone covers the
        // whole date.
        bool ok = y && take(rest, '-');
        auto m = ok ? fixedNumber(rest, 2) : std::nullopt;
        ok = m && take(rest, '-');
        auto d = ok ? fixedNumber(rest, 2) : std::nullopt;
        if (!d)
            return std::nullopt;
        const year_month_day date {year(*y), month(unsigned(*m)), day(unsigned(*d))};
        // Refuses days the calendar lacks, such as 2026-02-30.
        if (!date.ok())
            return std::nullopt;
        // A date beyond what the clock counts (years past 2262 in its
        // nanoseconds) is its last moment, and one before its first is its
        // first, rather than a number that wrapped around.
        const sys_days dayStart {date};
        // Compared in whole days, before the conversion to the clock's finer unit could overflow.
        // The clock's last, partial day counts as beyond too, so adding a time of day below stays
        // in range.
        if (dayStart >= floor<days>(Clock::time_point::max()))
            return Clock::time_point::max();
        if (dayStart <= ceil<days>(Clock::time_point::min()))
            return Clock::time_point::min();
        Clock::time_point moment = dayStart;
        if (!rest.empty()) {
            if (!take(rest, 'T') && !take(rest, ' '))
                return std::nullopt;
            auto time = timeOfDay(rest);
            if (!time)
                return std::nullopt;
            moment += duration_cast<Clock::duration>(*time);
            // The Z is optional and changes nothing, as times are read in UTC anyway.
            take(rest, 'Z');
        }
        if (!rest.empty())
            return std::nullopt;
        return moment;
    }
    // A time of today.
    if (s.size() >= 5 && s[2] == ':') {
        std::string_view rest = s;
        auto time = timeOfDay(rest);
        take(rest, 'Z');
        if (!time || !rest.empty())
            return std::nullopt;
        // This can lie ahead of `now`: at 03:00, "04:18" is 78 minutes in the future, not
        // yesterday's.
        return midnight + duration_cast<Clock::duration>(*time);
    }
    // A while ago: "-10m", "10m ago", or the while alone.
    if (s.starts_with("-"))
        s.remove_prefix(1);
    else if (s.ends_with("ago"))
        s.remove_suffix(3);
    // The blank that "10m ago" leaves behind is trimmed in aWhile.
    auto before = aWhile(s);
    if (!before)
        return std::nullopt;
    return now - *before;
}

} // namespace platform::activityctl
