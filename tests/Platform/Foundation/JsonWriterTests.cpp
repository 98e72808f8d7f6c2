/*
 * Pins the exact text that JsonWriter appends to a caller's string, and checks with Boost.JSON
 * that values survive the trip back. The writer places commas and colons itself from the order of
 * the calls, while jsonText returns the text of a single value.
 */
#include "Foundation/JsonWriter.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using platform::jsonText;
using platform::JsonWriter;

TEST(JsonWriter, NumbersInTheirShortestForm)
{
    // Digits are written only as far as the double needs them: 0.8 * 22 gives 17.6, but 0.1 + 0.2
    // is a different double from 0.3 and takes 17 digits. JSON has no infinity or NaN, so both
    // become null.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {6.0, "6"},
        {0.15, "0.15"},
        {0.8 * 22, "17.6"},
        {0.85, "0.85"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        JsonWriter(out).number(c.value);
        EXPECT_EQ(out, c.text);
        // Shortest, and still the same double when read back.
        if (std::isfinite(c.value)) {
            // The text "6" parses as an integer, so to_number is used, which converts where
            // as_double would fail.
            EXPECT_EQ(boost::json::parse(out).to_number<double>(), c.value) << out;
        }
    }
    // Both limits lie beyond the 53 bits a double holds exactly, so a detour through double would
    // change their digits.
    EXPECT_EQ(jsonText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(jsonText(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

TEST(JsonWriter, StringsEscapeQuotesBackslashesAndControlsOnly)
{
    const struct {
        // A std::string, because one case contains a NUL that would end a C string early.
        std::string text;
        const char* json;
    } cases[] = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f/<b>", "\"\x7f/<b>\""},
        {"Größe ✓", "\"Größe ✓\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonText(boost::json::string(c.text)), c.json);
        EXPECT_EQ(boost::json::parse(c.json).as_string(), c.text);
    }
}

TEST(JsonWriter, StreamsNestedContainersWithSeparatorsInPlace)
{
    std::string out = "prefix ";
    JsonWriter w(out);
    w.beginObject()
        .key("kind")
        .string("Text")
        .key("empty")
        .beginArray()
        .endArray()
        .key("list")
        .beginArray()
        .number(1)
        .null()
        .boolean(true)
        .beginObject()
        .endObject()
        .endArray()
        .key("k\"ey")
        .boolean(false)
        .endObject();
    EXPECT_EQ(out, R"(prefix {"kind":"Text","empty":[],"list":[1,null,true,{}],"k\"ey":false})");
}

TEST(JsonWriter, ValueKeepsKeyOrderAndReadsBackEqual)
{
    const char* text = R"({"z":1,"a":[0.15,-3,{"m":null,"b":"x"}],"n":1.5e300,"t":true})";
    auto value = boost::json::parse(text);
    std::string out;
    JsonWriter(out).beginArray().value(value).value(value).endArray();
    // Differs from the input only in the exponent, 1.5e300 against 1.5e+300.
    const std::string one = R"({"z":1,"a":[0.15,-3,{"m":null,"b":"x"}],"n":1.5e+300,"t":true})";
    EXPECT_EQ(out, "[" + one + "," + one + "]");
    EXPECT_EQ(jsonText(value), one);
    EXPECT_EQ(boost::json::parse(one), value);
}
