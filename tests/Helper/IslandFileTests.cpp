#include "Foundation/JsonWriter.h"
#include "Helper/IslandFile.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace json = boost::json;

namespace {

std::string state(const std::string& title)
{
    return R"({"mode":"m","symbol":"bolt","trail":"1m","title":")" + title +
        R"(","lines":[],"tint":"blue","actions":[]})";
}

IslandAttributes::ContentState content(const std::string& title)
{
    return IslandAttributes::ContentState::read(json::parse(state(title))).value();
}

} // namespace

TEST(IslandFile, WhatADocumentAsksFor)
{
    using R = FileRequest;
    const auto A = content("A");
    const struct {
        const char* name;
        std::string document;
        std::optional<IslandAttributes::ContentState> shown;
        FileRequest expected;
    } cases[] = {
        {"new content", R"({"show":true,"state":)" + state("A") + "}", std::nullopt, R::show},
        {"changed content", R"({"show":true,"state":)" + state("B") + "}", A, R::show},
        {"same content", R"({"show":true,"state":)" + state("A") + "}", A, R::nothing},
        {"same content, other spacing and key order",
            R"({ "state" : {"title":"A","mode":"m","symbol":"bolt","trail":"1m","actions":[],"lines":[],"tint":"blue"},
              "show" : true })",
            A, R::nothing},
        {"show false", R"({"show":false})", A, R::hide},
        {"show false with a valid state", R"({"show":false,"state":)" + state("B") + "}", A, R::hide},
        {"show false with nothing shown", R"({"show":false})", std::nullopt, R::hide},
        {"show true without state", R"({"show":true})", A, R::hide},
        {"show true with null state", R"({"show":true,"state":null})", A, R::hide},
        {"other keys are ignored", R"({"show":true,"v":2,"state":)" + state("B") + "}", A, R::show},
        {"show false with an invalid state", R"({"show":false,"state":{"title":1}})", A, R::nothing},
        {"state missing a list",
            R"({"show":true,"state":{"mode":"m","symbol":"s","trail":"t","title":"B","tint":"x","actions":[]}})",
            A, R::nothing},
        {"no show", R"({"state":)" + state("B") + "}", A, R::nothing},
        {"show as a number", R"({"show":1})", A, R::nothing},
        {"show as a string", R"({"show":"true"})", A, R::nothing},
        {"show null", R"({"show":null})", A, R::nothing},
        {"Show in another case", R"({"Show":false})", A, R::nothing},
        {"state as an array", R"({"show":true,"state":[]})", A, R::nothing},
        {"empty file", "", A, R::nothing},
        {"an array", R"([{"show":false}])", A, R::nothing},
        {"a bare value", "false", A, R::nothing},
        {"half-written", R"({"show":true,"state":{"mode":"m","sym)", A, R::nothing},
        {"trailing garbage", R"({"show":false} x)", A, R::nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(whatFileAsks(IslandFile::decode(c.document), c.shown), c.expected);
    }
}

TEST(IslandFile, DecodesTheStateAndWritesItBackWithoutNull)
{
    const auto file = IslandFile::decode(R"({"show":true,"state":)" + state("A") + "}");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->show);
    ASSERT_TRUE(file->state);
    EXPECT_EQ(*file->state, content("A"));
    EXPECT_EQ(IslandFile::decode(platform::jsonText(file->write()))->state, file->state);

    const auto hidden = IslandFile::decode(R"({"show":false,"state":null})");
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->state);
    EXPECT_EQ(platform::jsonText(hidden->write()), R"({"show":false})");
}

// The direct decode takes the usual documents and reads them as the parsed
// decode does; anything else it leaves to the parsed decode.
TEST(IslandFile, DecodesDirectlyAsTheParsedDocumentDoes)
{
    const struct {
        const char* name;
        std::string document;
        bool taken;
    } cases[] = {
        {"show with a state", R"({"show":true,"state":)" + state("A") + "}", true},
        {"state first, with spaces", " {\n \"state\" : " + state("A") + " ,\t\"show\" : false }\n", true},
        {"state null", R"({"show":true,"state":null})", true},
        {"no state", R"({"show":false})", true},
        {"an escape in the state", R"({"show":true,"state":)" + state("\\u00e9\\n") + "}", true},
        {"other keys", R"({"show":true,"v":2,"state":)" + state("B") + "}", false},
        {"show twice", R"({"show":true,"show":false})", false},
        {"state twice", R"({"show":true,"state":null,"state":)" + state("B") + "}", false},
        {"no show", R"({"state":)" + state("B") + "}", false},
        {"show as a number", R"({"show":1})", false},
        {"show false with an invalid state", R"({"show":false,"state":{"title":1}})", false},
        {"state as an array", R"({"show":true,"state":[]})", false},
        {"a trailing comma", R"({"show":true,})", false},
        {"trailing garbage", R"({"show":false} x)", false},
        {"half-written", R"({"show":true,"state":{"mode":"m","sym)", false},
        {"empty file", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto direct = IslandFile::decodeDirectly(c.document);
        EXPECT_EQ(direct.has_value(), c.taken);
        if (!direct)
            continue;
        const auto parsed = IslandFile::decodeParsed(c.document);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(platform::jsonText(direct->write()), platform::jsonText(parsed->write()));
    }
}
