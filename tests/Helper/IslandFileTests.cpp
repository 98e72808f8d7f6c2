/*
 * Runs state file documents through the decoder and checks what they ask of the helper, what the
 * decoded value holds and what a refusal says. A document goes through IslandFile::decode, and
 * whatFileAsks compares the result with the content on screen to give show, hide or nothing. The
 * direct decode is held against the parsed decode on the same bytes, since it may decline a
 * document but must not read it differently. Two small builders give the tables a valid content
 * state, as text and as a value.
 */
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

// value() throws when the text does not read as a content state, so a mistake in the builder fails
// the test at once instead of comparing empty states.
IslandAttributes::ContentState content(const std::string& title)
{
    return IslandAttributes::ContentState::read(json::parse(state(title))).value();
}

} // namespace

TEST(IslandFile, WhatADocumentAsksFor)
{
    using R = FileRequest;
    // Two outcomes are easy to mix up. A document that reads but has nothing to show asks for
    // hide, even with nothing on screen; one that does not read asks for nothing, so a
    // half-written file leaves the screen alone. The state is checked even under show false, so a
    // bad state there hides nothing. Equality is on content: with A on screen, A in another key
    // order gives nothing and B gives show.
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
    // Written and decoded again, the state must come back equal; the values are compared, not the
    // text, because the input's spacing and key order are not kept.
    EXPECT_EQ(IslandFile::decode(platform::jsonText(file->write()))->state, file->state);

    // A null state decodes to no state, and writing leaves the key out instead of writing the null
    // back.
    const auto hidden = IslandFile::decode(R"({"show":false,"state":null})");
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->state);
    EXPECT_EQ(platform::jsonText(hidden->write()), R"({"show":false})");
}

// The direct decode takes the usual documents and reads them as the parsed
// decode does; anything else it leaves to the parsed decode.
TEST(IslandFile, DecodesDirectlyAsTheParsedDocumentDoes)
{
    // The flag tells whether the direct decode accepts the document, which is not the same as
    // whether it is valid: the row with the extra key "v" is declined here, although the first
    // test shows decode reading such a document.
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
        // Once the direct decode has taken a document, the parsed decode must take it too.
        // Comparing the written text covers both show and state in one step.
        const auto parsed = IslandFile::decodeParsed(c.document);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(platform::jsonText(direct->write()), platform::jsonText(parsed->write()));
    }
}

// A document that does not read says where and what is wrong there, for the
// application's developer; asking why changes nothing about what is refused.
TEST(IslandFile, ARefusedDocumentSaysWhereAndWhy)
{
    // The two closing braces end the state and then the document, so the argument is a list of
    // members without braces around it or a comma after it.
    auto withState = [](const std::string& edit) {
        // The content state with its "actions" replaced by `edit`'s members.
        return R"({"show":true,"state":{"mode":"m","symbol":"bolt","trail":"1m","title":"T","lines":[],)"
               R"("tint":"blue",)" +
            edit + "}}";
    };
    // Positions count from 1, in characters. In the row with two accented letters these take
    // columns 11 and 12, which puts the x at column 15 although it is the 17th byte. A document
    // cut short is reported one past its end: its second line has 13 characters, hence column 14.
    // In the deeply nested row the brackets start at column 18, so column 4113 is the 4096th of
    // them, inside the outer object.
    const struct {
        const char* name;
        std::string document;
        const char* says;
    } cases[] = {
        {"an action's url null",
            withState(R"("actions":[{"title":"a","symbol":"s","url":"x"},{"title":"b","symbol":"s","url":null}])"),
            "state.actions[1].url: a text is needed here, found null"},
        {"an action's url missing", withState(R"("actions":[{"title":"a","symbol":"s"}])"),
            "state.actions[0].url: missing"},
        {"a list null", withState(R"("actions":null)"), "state.actions: a list is needed here, found null"},
        {"a list missing", withState(R"("url":"u")"), "state.actions: missing"},
        {"a list element not an object", withState(R"("actions":[7])"),
            "state.actions[0]: an object is needed here, found a number"},
        {"an optional text of another type", withState(R"("actions":[],"url":false)"),
            "state.url: a text or null is needed here, found a boolean"},
        {"a required text missing", R"({"show":true,"state":{"mode":"m","symbol":"s","title":"T"}})",
            "state.trail: missing"},
        {"the first failure in table order", R"({"show":true,"state":{"title":1,"mode":[]}})",
            "state.mode: a text is needed here, found a list"},
        {"state of another type", R"({"show":true,"state":"on"})",
            "state: an object or null is needed here, found a text"},
        {"show missing", R"({"state":null})", "show: missing"},
        {"show null", R"({"show":null})", "show: true or false is needed here, found null"},
        {"show a string", R"({"show":"true"})", "show: true or false is needed here, found a text"},
        {"show false with a bad state", R"({"show":false,"state":{}})", "state.mode: missing"},
        {"not an object", R"([{"show":false}])", "the document: an object is needed here, found a list"},
        {"empty", "", "the document: empty, not JSON"},
        {"white space", " \n\t", "the document: only white space, not JSON"},
        {"a syntax error", "{\"show\": true,\n \"state\": {\n   \"mode\": \"build\",, \"x\"}}",
            "line 3, column 20: not JSON"},
        {"columns count characters", "{\"show\": \"\xc3\xa9\xc3\xa9\" x}", "line 1, column 15: not JSON"},
        {"cut short", "{\"show\": true,\n\"state\": {\"mo", "line 2, column 14: not JSON (it ends before the document does)"},
        {"trailing garbage", R"({"show":false} x)", "line 1, column 16: not JSON (something follows the document)"},
        {"not UTF-8", "{\"show\": \"\xff\"}", "line 1, column 11: not JSON (not UTF-8 text)"},
        {"nested too deeply", R"({"show":true,"x":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
            "line 1, column 4113: not JSON (nested too deeply)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new error object for each row, so that no text from the row before can pass for this
        // one's. The second decode below, without it, must refuse the same document.
        IslandFileError why;
        EXPECT_FALSE(IslandFile::decode(c.document, &why));
        EXPECT_EQ(why.describe(), c.says);
        EXPECT_FALSE(IslandFile::decode(c.document));
    }
}
