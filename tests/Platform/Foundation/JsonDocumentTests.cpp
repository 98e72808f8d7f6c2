/*
 * Holds the reusable JsonParser against the one-shot JsonDocument::parse, which must accept and
 * refuse the same texts. A refusal is a null pointer with a non-empty error, and an accepted value
 * is compared in serialized form before the parser takes its next text.
 */
#include "Foundation/JsonDocument.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <string>

using platform::JsonDocument;
using platform::JsonParser;

TEST(JsonParser, KeepsTheRulesOfADocument)
{
    JsonParser parser;
    // The first text breaks off inside a UTF-8 sequence and the second escapes half a surrogate
    // pair; the others are errors of syntax.
    for (const char* text :
        {"{\"mode\": \"\xc3\"}", R"({"mode": "\ud800"})", "", "{", "{} {}", "[1,]", "// c\n1"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_EQ(parser.parse(text, &error), nullptr);
        EXPECT_FALSE(error.empty());
        auto document = JsonDocument::parse(text);
        ASSERT_FALSE(document);
        EXPECT_EQ(document.error().description, error);
    }
    // The brackets balance, so only the depth bound can refuse this text.
    std::string deep(JsonDocument::maxDepth + 1, '[');
    deep += std::string(JsonDocument::maxDepth + 1, ']');
    EXPECT_EQ(parser.parse(deep), nullptr);
}

// One parser for many documents: each value is whole and right, whether the
// last document was smaller, larger than the arena's buffer, or did not parse.
TEST(JsonParser, ReusedAcrossDocumentsOfAnySize)
{
    std::string large = "[";
    for (int i = 0; i < 5000; ++i)
        large += (i ? ",\"" : "\"") + std::to_string(i) + " a text longer than short-string storage\"";
    large += "]";
    // Guards the premise of the test: the text alone is over twice the arena's buffer.
    ASSERT_GT(large.size(), 2 * JsonParser::arenaBytes);

    JsonParser parser;
    for (const std::string& text : {std::string(R"({"a":[1,"two",{"b":null}]})"), large, std::string("{"),
             std::string(R"({"a":[1,"two",{"b":null}]})"), large, std::string(R"("\ud83d\ude00")")}) {
        auto document = JsonDocument::parse(text);
        const auto* value = parser.parse(text);
        ASSERT_EQ(value != nullptr, document.hasValue()) << text.substr(0, 40);
        if (value) {
            EXPECT_EQ(boost::json::serialize(*value), boost::json::serialize(document->root()));
        }
    }
}
