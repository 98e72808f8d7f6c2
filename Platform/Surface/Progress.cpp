/*
 * Reads a short text as whole percent, or as nothing when any part of it does not fit. A closing
 * percent sign settles the form: such text is never tried as a fraction.
 */
#include "Surface/Progress.h"

#include <charconv>
#include <cmath>

namespace platform::surface {

namespace {

// Strips spaces alone; a tab stays and makes the number fail. The result points into the caller's
// text.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// A whole number written in ASCII digits and nothing else.
std::optional<long long> whole(std::string_view text)
{
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The sign test is for "-0", which parses as zero.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || text.front() == '-')
        return std::nullopt;
    return value;
}

} // namespace

std::optional<int> progressPercent(std::string_view trail)
{
    trail = trimmed(trail);
    if (trail.ends_with('%')) {
        std::string_view number = trimmed(trail.substr(0, trail.size() - 1));
        double value = 0;
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        // from_chars also reads "inf" and "nan", and NaN would pass both range comparisons.
        if (number.empty() || ec != std::errc() || end != number.data() + number.size() ||
            !std::isfinite(value) || value < 0 || value > 100 || number.front() == '-' ||
            number.front() == '+')
            return std::nullopt;
        return int(std::lround(value));
    }
    std::size_t slash = trail.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    // Splits at the first slash: "1/2/3" leaves "2/3", which whole refuses.
    auto numerator = whole(trimmed(trail.substr(0, slash)));
    auto denominator = whole(trimmed(trail.substr(slash + 1)));
    if (!numerator || !denominator || *denominator <= 0 || *numerator > *denominator)
        return std::nullopt;
    // 2/3 gives 67; 199/200 is 99.5 and gives 100.
    return int(std::lround(100.0 * double(*numerator) / double(*denominator)));
}

} // namespace platform::surface
