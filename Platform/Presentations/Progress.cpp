/*
 * Turns a trail string into a whole percent with integer arithmetic alone. progressPercent trims
 * the text, chooses between the percent and the fraction form, and has decimal read each number as
 * digits over a power of ten. The range checks and the final division both work on those pairs, so
 * no floating-point rounding enters. Text that fits neither form yields nullopt.
 */
#include "Presentations/Progress.h"

#include <cstdint>

namespace platform::presentations {

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A decimal number as digits over a power of ten, read exactly: "12.5" is
// 125 / 10. Exact, so that "0.7/0.7" is done and never 99.99...%.
struct Decimal {
    std::uint64_t digits = 0;
    std::uint64_t scale = 1;
};

// Keeps digits below 10^15, so neither digits nor 100 * scale can overflow 64 bits. Leading zeros
// count too.
constexpr int maxDigits = 15;

std::optional<Decimal> decimal(std::string_view text)
{
    Decimal d;
    int count = 0;
    bool point = false;
    bool fraction = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A point needs a digit before it, so ".5" is refused; a second point falls through to the
        // digit test and fails there.
        if (c == '.' && !point && i > 0) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9' || ++count > maxDigits)
            return std::nullopt;
        d.digits = d.digits * 10 + std::uint64_t(c - '0');
        if (point) {
            d.scale *= 10;
            fraction = true;
        }
    }
    if (count == 0 || (point && !fraction))
        return std::nullopt;
    return d;
}

// Products of two 15-digit numbers and 100 (below 10^32).
__extension__ typedef unsigned __int128 Wide;

// floor(100 * a / b) for 0 <= a <= b, b > 0.
int percentOf(const Decimal& a, const Decimal& b)
{
    // For "1.5/2", a is 15/10 and b is 2/1: 100 * 15 * 1 over 2 * 10 is 1500 / 20, giving 75.
    const Wide numerator = Wide(100) * a.digits * b.scale;
    const Wide denominator = Wide(b.digits) * a.scale;
    return int(numerator / denominator);
}

} // namespace

std::optional<int> progressPercent(std::string_view trail)
{
    trail = trimmed(trail);
    if (trail.ends_with('%')) {
        auto value = decimal(trimmed(trail.substr(0, trail.size() - 1)));
        // "100.5%" is 1005 over 10, and 1005 > 1000, so it is refused rather than clamped.
        if (!value || value->digits > 100 * value->scale)
            return std::nullopt;
        return int(value->digits / value->scale);
    }
    const auto slash = trail.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto done = decimal(trimmed(trail.substr(0, slash)));
    auto whole = decimal(trimmed(trail.substr(slash + 1)));
    if (!done || !whole || whole->digits == 0)
        return std::nullopt;
    // done <= whole, compared exactly: done.digits / done.scale <= whole.digits / whole.scale.
    if (Wide(done->digits) * whole->scale > Wide(whole->digits) * done->scale)
        return std::nullopt;
    return percentOf(*done, *whole);
}

} // namespace platform::presentations
