/*
 * Pins down how option values are picked out of an argument list and how a process id is read from
 * text, with one table of inputs and expected results for each.
 */
#include "Helper/IslandCommandLine.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct ScanCase {
    const char* name;
    std::vector<std::string> arguments;
    // An option that is absent and one that stands last without a value both give nullopt; an
    // empty string counts as a value.
    std::optional<std::string> state;
    std::optional<std::string> parent;
};

} // namespace

TEST(IslandCommandLine, ArgumentScan)
{
    using std::nullopt;
    // The scan takes the argument after the first match and looks no further. In "--parent
    // --parent" the second word is the value; in "--state --parent 7" the word --parent is the
    // state's value and, in its own scan, also the option before 7.
    const ScanCase cases[] = {
        {"no arguments", {"tidewatch"}, nullopt, nullopt},
        {"both", {"tidewatch", "--state", "/s.json", "--parent", "42"}, "/s.json", "42"},
        {"order does not matter", {"tidewatch", "--parent", "42", "--state", "s.json"}, "s.json", "42"},
        {"option last has no value", {"tidewatch", "--parent", "42", "--state"}, nullopt, "42"},
        {"first occurrence counts", {"tidewatch", "--state", "a", "--state", "b"}, "a", nullopt},
        {"a first occurrence without value still wins", {"tidewatch", "--parent", "--parent"}, nullopt,
            "--parent"},
        {"value taken verbatim even when it looks like an option", {"tidewatch", "--state", "--parent", "7"},
            "--parent", "7"},
        {"equals form is not the option", {"tidewatch", "--state=/s.json", "--parent=1"}, nullopt, nullopt},
        {"single dash and other case are not the option", {"tidewatch", "-state", "a", "--State", "b"},
            nullopt, nullopt},
        {"argument 0 is scanned too", {"--state", "x"}, "x", nullopt},
        {"unrelated arguments are ignored", {"tidewatch", "-v", "--state", " spaced ", "extra"}, " spaced ",
            nullopt},
        {"empty value is a value", {"tidewatch", "--state", ""}, "", nullopt},
        {"empty argument list", {}, nullopt, nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(optionValue(c.arguments, "--state"), c.state);
        EXPECT_EQ(optionValue(c.arguments, "--parent"), c.parent);
    }
}

TEST(IslandCommandLine, ProcessIdParse)
{
    // Text that is not wholly a number in the 32-bit range gives 0, the same result as "0" itself:
    // 2147483647 reads as it stands, 2147483648 becomes 0. One leading sign is taken, white space
    // is not.
    const struct {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"123", 123}, {"+123", 123}, {"0123", 123}, {"-0", 0}, {"-5", -5}, {"0", 0},
        {"2147483647", 2147483647}, {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", 0}, {"-2147483649", 0}, {"99999999999999999999999", 0}, {"12a", 0}, {" 12", 0},
        {"12 ", 0}, {"+", 0}, {"-", 0}, {"", 0}, {"+-1", 0}, {"0x10", 0}, {"1e3", 0},
        {"\xd9\xa1", 0}, // a digit, but not an ASCII one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(parseProcessId(c.text), c.expected);
    }
}
