#include "Foundation/JsonDocument.h"
#include "Foundation/JsonWriter.h"
#include "Shared/IslandAttributes.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace json = boost::json;

using Line = IslandAttributes::Line;
using Action = IslandAttributes::Action;
using ContentState = IslandAttributes::ContentState;
using Kind = ReadError::Kind;

namespace {

json::value parse(const std::string& text)
{
    auto doc = platform::JsonDocument::parse(text);
    EXPECT_TRUE(doc) << "fixture does not parse: " << text;
    // A copy in default storage, so the value outlives the document.
    return doc ? json::value(doc->root(), json::storage_ptr()) : json::value();
}

ReadResult<ContentState> readState(const std::string& text)
{
    return ContentState::read(parse(text));
}

// A complete state with every optional field present; cases below remove or
// replace one key at a time.
const char* fullState = R"({
  "mode": "build", "symbol": "hammer", "appPath": "/usr/bin/quenlark", "trail": "3/7",
  "title": "Building", "tint": "orange", "url": "quenlark://open",
  "lines": [{"symbol": "doc", "text": "main.cpp", "tag": "C++", "url": "quenlark://file/1"},
            {"symbol": "doc", "text": "util.cpp"}],
  "actions": [{"title": "Stop", "symbol": "stop.fill", "url": "quenlark://stop"}]
})";

json::object fullObject()
{
    return parse(fullState).as_object();
}

ContentState sample()
{
    return ContentState("build", "hammer", std::nullopt, "3/7", "Building",
        {Line("doc", "main.cpp", std::string("C++"), std::nullopt),
            Line("doc", "util.cpp", std::nullopt, std::string("quenlark://u"))},
        "orange", {Action("Stop", "stop.fill", "quenlark://stop")}, std::nullopt);
}

} // namespace

// ---------------------------------------------------------------------------
// Reading: one key changed at a time, and what the reader makes of it.

struct ReadCase {
    const char* name;
    std::function<void(json::object&)> change;
    std::optional<ReadError> error; // none: reads
};

// A case prints as its name: ctest lists each case under a name that is the
// same in every build, so that -R and --rerun-failed can find it.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class ContentStateRead : public ::testing::TestWithParam<ReadCase> { };

TEST_P(ContentStateRead, ReportsFirstFailureWithKindAndKey)
{
    json::object o = fullObject();
    GetParam().change(o);
    auto result = ContentState::read(o);
    if (GetParam().error) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), *GetParam().error) << result.error().describe();
    } else {
        ASSERT_TRUE(result.ok()) << result.error().describe();
    }
}

static json::object& line(json::object& o, std::size_t i)
{
    return o["lines"].as_array()[i].as_object();
}
static json::object& action(json::object& o, std::size_t i)
{
    return o["actions"].as_array()[i].as_object();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentStateRead,
    ::testing::Values(
        ReadCase{"complete", [](json::object&) {}, std::nullopt},
        // text fields: missing key, null, wrong type
        ReadCase{"modeMissing", [](json::object& o) { o.erase("mode"); }, ReadError{Kind::missingKey, "mode"}},
        ReadCase{"titleNull", [](json::object& o) { o["title"] = nullptr; }, ReadError{Kind::missingValue, "title"}},
        ReadCase{"trailNumber", [](json::object& o) { o["trail"] = 3; }, ReadError{Kind::wrongType, "trail"}},
        ReadCase{"tintBoolean", [](json::object& o) { o["tint"] = true; }, ReadError{Kind::wrongType, "tint"}},
        ReadCase{"symbolObject", [](json::object& o) { o["symbol"] = json::object(); }, ReadError{Kind::wrongType, "symbol"}},
        // optional text fields: missing and null are absent, other types fail
        ReadCase{"appPathMissing", [](json::object& o) { o.erase("appPath"); }, std::nullopt},
        ReadCase{"appPathNull", [](json::object& o) { o["appPath"] = nullptr; }, std::nullopt},
        ReadCase{"urlNumber", [](json::object& o) { o["url"] = 1; }, ReadError{Kind::wrongType, "url"}},
        ReadCase{"appPathArray", [](json::object& o) { o["appPath"] = json::array(); }, ReadError{Kind::wrongType, "appPath"}},
        // lists: required, never defaulted
        ReadCase{"linesMissing", [](json::object& o) { o.erase("lines"); }, ReadError{Kind::missingKey, "lines"}},
        ReadCase{"actionsMissing", [](json::object& o) { o.erase("actions"); }, ReadError{Kind::missingKey, "actions"}},
        ReadCase{"linesNull", [](json::object& o) { o["lines"] = nullptr; }, ReadError{Kind::missingValue, "lines"}},
        ReadCase{"actionsObject", [](json::object& o) { o["actions"] = json::object(); }, ReadError{Kind::wrongType, "actions"}},
        ReadCase{"listsEmpty", [](json::object& o) { o["lines"] = json::array(); o["actions"] = json::array(); }, std::nullopt},
        // nested records name the element
        ReadCase{"lineSymbolMissing", [](json::object& o) { line(o, 1).erase("symbol"); }, ReadError{Kind::missingKey, "lines[1].symbol"}},
        ReadCase{"lineTagNumber", [](json::object& o) { line(o, 0)["tag"] = 7; }, ReadError{Kind::wrongType, "lines[0].tag"}},
        ReadCase{"lineNotObject", [](json::object& o) { o["lines"].as_array()[1] = "x"; }, ReadError{Kind::wrongType, "lines[1]"}},
        ReadCase{"lineNull", [](json::object& o) { o["lines"].as_array()[0] = nullptr; }, ReadError{Kind::missingValue, "lines[0]"}},
        ReadCase{"actionWithoutUrl", [](json::object& o) { action(o, 0).erase("url"); }, ReadError{Kind::missingKey, "actions[0].url"}},
        ReadCase{"actionUrlNull", [](json::object& o) { action(o, 0)["url"] = nullptr; }, ReadError{Kind::missingValue, "actions[0].url"}},
        // keys match exactly: a letter-case variant is an unknown key
        ReadCase{"titleCapitalised", [](json::object& o) { o["Title"] = o["title"]; o.erase("title"); }, ReadError{Kind::missingKey, "title"}},
        ReadCase{"appPathLowercase", [](json::object& o) { o["apppath"] = "/x"; o.erase("appPath"); }, std::nullopt},
        ReadCase{"linesCapitalised", [](json::object& o) { o["Lines"] = o["lines"]; o.erase("lines"); }, ReadError{Kind::missingKey, "lines"}},
        // extra keys at every level are ignored
        ReadCase{"extraKeys", [](json::object& o) {
                     o["extra"] = json::parse(R"({"deep": [1, {"x": null}]})");
                     line(o, 0)["color"] = "red";
                     action(o, 0)["weight"] = 3;
                 }, std::nullopt},
        // the first failure in table order wins, whatever the key order
        ReadCase{"firstFailureWins", [](json::object& o) { o.erase("url"); o["url"] = 1; o["mode"] = 2; }, ReadError{Kind::wrongType, "mode"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContentStateReadValue, RootThatIsNoObjectFails)
{
    EXPECT_EQ(ContentState::read(json::value(nullptr)).error(), (ReadError {Kind::missingValue, ""}));
    EXPECT_EQ(ContentState::read(json::array()).error(), (ReadError {Kind::wrongType, ""}));
    EXPECT_EQ(
        ContentState::read(json::value("text"), "state").error(), (ReadError {Kind::wrongType, "state"}));
    auto nested = ContentState::read(json::parse(R"({"mode": 1})"), "state");
    EXPECT_EQ(nested.error(), (ReadError {Kind::wrongType, "state.mode"}));
    EXPECT_EQ(nested.error().describe(), "wrong JSON type at state.mode");
}

TEST(ContentStateReadValue, KeepsTextsExactlyAndTellsAbsentFromEmpty)
{
    auto o = fullObject();
    o["title"] = "  Tabs\tand spaces  ";
    o["appPath"] = "";
    o["lines"] = json::parse(R"([{"symbol": "a", "text": "x"}, {"symbol": "a", "text": "x"}])");
    auto s = ContentState::read(o);
    ASSERT_TRUE(s);
    EXPECT_EQ(s.value().title, "  Tabs\tand spaces  ");
    ASSERT_TRUE(s.value().appPath.has_value());
    EXPECT_EQ(*s.value().appPath, "");
    ASSERT_EQ(s.value().lines.size(), 2u); // equal lines stay two elements
    EXPECT_FALSE(s.value().lines[0].tag);
    EXPECT_FALSE(s.value().lines[0].url);
}

TEST(ContentStateReadValue, KeyOrderDoesNotMatter)
{
    auto a = readState(fullState);
    auto b = readState(
        R"({"url": "quenlark://open", "actions": [{"url": "quenlark://stop", "symbol": "stop.fill", "title": "Stop"}],
        "tint": "orange", "lines": [{"url": "quenlark://file/1", "tag": "C++", "text": "main.cpp", "symbol": "doc"},
        {"text": "util.cpp", "symbol": "doc"}], "title": "Building", "trail": "3/7", "appPath": "/usr/bin/quenlark",
        "symbol": "hammer", "mode": "build"})");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a.value(), b.value());
    EXPECT_EQ(platform::jsonText(a.value().write()), platform::jsonText(b.value().write()));
}

// ---------------------------------------------------------------------------
// Writing

TEST(ContentStateWrite, TableOrderNoNullsListsAlwaysWritten)
{
    ContentState s("m", "s", std::nullopt, "t", "T", {}, "blue", {}, std::nullopt);
    EXPECT_EQ(platform::jsonText(s.write()),
        R"({"mode":"m","symbol":"s","trail":"t","title":"T","lines":[],"tint":"blue","actions":[]})");

    s.appPath = "";
    s.url = "u";
    s.lines.push_back(Line("a", "b", std::nullopt, std::string("")));
    s.actions.push_back(Action("x", "y", "z"));
    EXPECT_EQ(platform::jsonText(s.write()),
        R"({"mode":"m","symbol":"s","appPath":"","trail":"t","title":"T",)"
        R"("lines":[{"symbol":"a","text":"b","url":""}],"tint":"blue",)"
        R"("actions":[{"title":"x","symbol":"y","url":"z"}],"url":"u"})");
}

TEST(ContentStateWrite, RoundTripGivesEqualRecord)
{
    auto read = readState(fullState);
    ASSERT_TRUE(read);
    for (const ContentState& s : {read.value(), sample()}) {
        auto back = ContentState::read(parse(platform::jsonText(s.write())));
        ASSERT_TRUE(back);
        EXPECT_EQ(back.value(), s);
        EXPECT_EQ(platform::jsonText(back.value().write()), platform::jsonText(s.write()));
    }
    IslandAttributes attributes("Quenlark");
    EXPECT_EQ(platform::jsonText(attributes.write()), R"({"name":"Quenlark"})");
    EXPECT_EQ(IslandAttributes::read(attributes.write()).value().name, "Quenlark");
    EXPECT_EQ(IslandAttributes::read(json::parse("{}")).error(), (ReadError {Kind::missingKey, "name"}));
}

TEST(ContentStateWrite, ExtraKeysAreNotWrittenBack)
{
    auto o = fullObject();
    o["extra"] = 1;
    auto s = ContentState::read(o);
    ASSERT_TRUE(s);
    EXPECT_EQ(s.value().write().as_object().count("extra"), 0u);
}

// ---------------------------------------------------------------------------
// Equality and hash

TEST(TextEquality, CanonicalEquivalenceOnly)
{
    EXPECT_TRUE(textEquals("caf\u00e9", "cafe\u0301"));
    EXPECT_TRUE(textEquals("\u212b", "\u00c5")); // ANGSTROM SIGN, A WITH RING
    EXPECT_TRUE(textEquals("\u212b", "A\u030a"));
    EXPECT_TRUE(textEquals("\u212a", "K")); // KELVIN SIGN is canonically K
    EXPECT_FALSE(textEquals("Cafe", "cafe")); // case counts
    EXPECT_FALSE(textEquals("\uff21", "A")); // fullwidth A: compatibility only
    EXPECT_FALSE(textEquals("\ufb01", "fi")); // ligature: compatibility only
    EXPECT_FALSE(textEquals("a ", "a")); // nothing trimmed
    EXPECT_FALSE(textEquals("\xff", "\xfe")); // bytes that are no UTF-8 compare as bytes
    EXPECT_TRUE(textEquals("\xff", "\xff"));
}

TEST(RecordEquality, FieldByFieldWithOrderAndAbsence)
{
    const ContentState base = sample();
    auto changed = [&](auto f) {
        ContentState s = base;
        f(s);
        return s;
    };

    EXPECT_EQ(base, sample());
    EXPECT_NE(base, changed([](ContentState& s) { s.mode = "other"; }));
    EXPECT_NE(base, changed([](ContentState& s) { s.url = ""; })); // present empty vs absent
    EXPECT_NE(base, changed([](ContentState& s) { s.appPath = ""; }));
    EXPECT_NE(base, changed([](ContentState& s) { std::swap(s.lines[0], s.lines[1]); }));
    EXPECT_NE(base, changed([](ContentState& s) { s.actions.push_back(s.actions[0]); }));
    EXPECT_NE(base, changed([](ContentState& s) { s.lines[1].tag = ""; }));
    EXPECT_NE(base, changed([](ContentState& s) { s.lines.clear(); }));
    EXPECT_EQ(base, changed([](ContentState& s) { s.lines = sample().lines; }));

    ContentState composed = changed([](ContentState& s) {
        s.title = "Caf\u00e9";
        s.lines[0].text = "\u00c5";
    });
    ContentState decomposed = changed([](ContentState& s) {
        s.title = "Cafe\u0301";
        s.lines[0].text = "\u212b";
    });
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<ContentState> {}(composed), std::hash<ContentState> {}(decomposed));
}

TEST(RecordHash, EqualRecordsHashEquallyAndWorkAsKeys)
{
    auto a = readState(fullState).value();
    auto b = readState(platform::jsonText(a.write())).value();
    EXPECT_EQ(std::hash<ContentState> {}(a), std::hash<ContentState> {}(b));
    EXPECT_EQ(std::hash<Line> {}(a.lines[0]), std::hash<Line> {}(b.lines[0]));
    EXPECT_EQ(std::hash<Action> {}(a.actions[0]), std::hash<Action> {}(b.actions[0]));

    // Distinct values that a careless feed would confuse: field boundaries,
    // absent against empty, and the order of lines.
    Line ab_c("ab", "c", std::nullopt, std::nullopt), a_bc("a", "bc", std::nullopt, std::nullopt);
    Line tagEmpty("ab", "c", std::string(""), std::nullopt);
    Line urlEmpty("ab", "c", std::nullopt, std::string(""));
    std::unordered_set<Line> lines {
        ab_c, a_bc, tagEmpty, urlEmpty, Line("ab", "c", std::nullopt, std::nullopt)};
    EXPECT_EQ(lines.size(), 4u);

    ContentState swapped = a;
    std::swap(swapped.lines[0], swapped.lines[1]);
    std::unordered_map<ContentState, int> seen {{a, 1}, {swapped, 2}};
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.at(b), 1);
}

// Records too large for the hash's usual room (long texts, many short ones)
// still hash by their whole content, and alike in either normalization form.
TEST(RecordHash, LargeRecordsHashByTheirWholeContent)
{
    const ContentState base = readState(fullState).value();
    auto with = [&](std::size_t textLength, std::size_t lineCount, std::string_view accent) {
        ContentState s = base;
        s.title = std::string(textLength, 'x') + std::string(accent);
        for (std::size_t i = 0; s.lines.size() < lineCount; ++i)
            s.lines.emplace_back("s", std::to_string(i) + std::string(accent), std::nullopt, std::nullopt);
        return s;
    };
    const struct {
        std::size_t textLength, lineCount;
    } cases[] = {{6000, 0}, {10, 700}, {6000, 700}};
    for (const auto& c : cases) {
        const ContentState composed = with(c.textLength, c.lineCount, "\u00e9");
        const ContentState decomposed = with(c.textLength, c.lineCount, "e\u0301");
        ASSERT_EQ(composed, decomposed);
        EXPECT_EQ(std::hash<ContentState> {}(composed), std::hash<ContentState> {}(decomposed))
            << c.textLength;
        ContentState lastChanged = composed;
        lastChanged.lines.back().text += "!";
        EXPECT_NE(std::hash<ContentState> {}(lastChanged), std::hash<ContentState> {}(composed))
            << c.textLength;
    }
}

// Every field, in turn, counts for equality and hash and survives a round
// trip through its JSON text. The changes are listed here by hand, not taken
// from the model's own field list, so a field the model forgets shows here.
TEST(RecordFields, EachFieldCountsForEqualityHashAndRoundTrip)
{
    struct Change {
        const char* field;
        std::function<void(ContentState&)> apply;
    };
    const Change changes[] = {
        {"mode", [](ContentState& s) { s.mode = "idle"; }},
        {"symbol", [](ContentState& s) { s.symbol = "wrench"; }},
        {"appPath", [](ContentState& s) { s.appPath = "/usr/bin/quenlark"; }},
        {"trail", [](ContentState& s) { s.trail = "4/7"; }},
        {"title", [](ContentState& s) { s.title = "Linking"; }},
        {"lines", [](ContentState& s) { s.lines.push_back(s.lines[0]); }},
        {"tint", [](ContentState& s) { s.tint = "blue"; }},
        {"actions", [](ContentState& s) { s.actions.clear(); }},
        {"url", [](ContentState& s) { s.url = "quenlark://open"; }},
        {"lines[0].symbol", [](ContentState& s) { s.lines[0].symbol = "doc.fill"; }},
        {"lines[0].text", [](ContentState& s) { s.lines[0].text = "main.hpp"; }},
        {"lines[0].tag", [](ContentState& s) { s.lines[0].tag.reset(); }},
        {"lines[0].url", [](ContentState& s) { s.lines[0].url = "quenlark://file/1"; }},
        {"actions[0].title", [](ContentState& s) { s.actions[0].title = "Halt"; }},
        {"actions[0].symbol", [](ContentState& s) { s.actions[0].symbol = "xmark"; }},
        {"actions[0].url", [](ContentState& s) { s.actions[0].url = "quenlark://halt"; }},
    };
    const ContentState base = sample();
    const std::size_t baseHash = std::hash<ContentState> {}(base);
    for (const auto& change : changes) {
        SCOPED_TRACE(change.field);
        ContentState changed = base;
        change.apply(changed);
        EXPECT_NE(changed, base);
        EXPECT_NE(base, changed);
        EXPECT_NE(std::hash<ContentState> {}(changed), baseHash);
        EXPECT_NE(platform::jsonText(changed.write()), platform::jsonText(base.write()));

        auto back = ContentState::read(parse(platform::jsonText(changed.write())));
        ASSERT_TRUE(back) << back.error().describe();
        EXPECT_EQ(back.value(), changed);
        EXPECT_EQ(std::hash<ContentState> {}(back.value()), std::hash<ContentState> {}(changed));
        EXPECT_EQ(platform::jsonText(back.value().write()), platform::jsonText(changed.write()));
    }
}

// Texts that are canonically equivalent in different byte forms: letters
// with accents, marks that must be reordered, Hangul syllables, and
// characters beyond two bytes. Each pair is equal and hashes alike, whichever
// way the text is normalized; the near misses are not equal.
TEST(TextEquality, EquivalentFormsEqualAndHashAlike)
{
    const std::pair<const char*, const char*> equivalent[] = {
        {"r\u00e9sum\u00e9 na\u00efve", "re\u0301sume\u0301 nai\u0308ve"},
        {"\u00e1\u0323", "a\u0323\u0301"}, // the dot below moves before the acute
        {"\u00e1\u0323", "\u1ea1\u0301"},
        {"a\u0301\u0323", "a\u0323\u0301"},
        {"\u01d5", "U\u0308\u0304"}, // two marks from one letter
        {"\u1e69", "s\u0307\u0323"}, // three bytes, reordered
        {"\ud55c\uae00", "\u1112\u1161\u11ab\u1100\u1173\u11af"}, // Hangul
        {"\U0001d15e", "\U0001d157\U0001d165"}, // four bytes
        {"x \u212b, \u00c5 and A\u030a", "x A\u030a, A\u030a and \u00c5"},
        {"\u0391\u0301\u03b9", "\u0386\u03b9"},
        {"\u2126", "\u03a9"}, // OHM SIGN never survives normalization
        {"\u0958", "\u0915\u093c"}, // excluded from composition: stays apart
        {"\uac00\u11a8", "\uac01"}, // Hangul syllable and final consonant
        {"\u0bc6\u0bbe", "\u0bca"}, // a vowel sign of two parts, neither a mark
        {"\u0418\u0306", "\u0419"},
        {"sixteen bytes, then e\u0301", "sixteen bytes, then \u00e9"},
    };
    for (const auto& [a, b] : equivalent) {
        SCOPED_TRACE(std::string(a) + " / " + b);
        EXPECT_TRUE(textEquals(a, b));
        EXPECT_TRUE(textEquals(b, a));
        const Line la("s", a, std::string(b), std::nullopt), lb("s", b, std::string(a), std::nullopt);
        EXPECT_EQ(la, lb);
        EXPECT_EQ(std::hash<Line> {}(la), std::hash<Line> {}(lb));
    }
    const std::pair<const char*, const char*> different[] = {
        {"a\u0301\u0323", "a\u0301"}, {"a\u0301\u0301", "a\u0301"}, {"\u00e1", "a\u0300"},
        {"\u1e69", "s\u0307"}, {"e\u0301\xff", "\u00e9\xff"}, // not UTF-8: compared as bytes
    };
    for (const auto& [a, b] : different) {
        SCOPED_TRACE(std::string(a) + " / " + b);
        EXPECT_FALSE(textEquals(a, b));
        EXPECT_FALSE(textEquals(b, a));
    }
}

// ---------------------------------------------------------------------------
// Documents: strict JSON, bounded nesting, unknown keys however deep.

TEST(Documents, InvalidTextOrSurrogatesDoNotRead)
{
    for (const char* text : {"{\"mode\": \"\xc3\"}", "{\"mode\": \"\xed\xa0\x80\"}", R"({"mode": "\ud800"})",
             R"({"mode": "\udc00x"})", "", "{", "{} {}", "{\"a\": 1,}", "/* c */ {}"})
        EXPECT_FALSE(platform::JsonDocument::parse(text)) << text;
    auto pair = platform::JsonDocument::parse(R"("\ud83d\ude00")");
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->root().as_string(), "\xf0\x9f\x98\x80");
}

TEST(Documents, DeepNestingIsBoundedWithoutExhaustingTheStack)
{
    const std::size_t depth = 100000;
    for (const auto& [open, close] : {std::pair {"[", "]"}, std::pair {"{\"k\":", "}"}}) {
        std::string text = "{\"mode\":";
        for (std::size_t i = 0; i < depth; ++i)
            text += open;
        text += "0";
        for (std::size_t i = 0; i < depth; ++i)
            text += close;
        text += "}";
        EXPECT_FALSE(platform::JsonDocument::parse(text));
    }

    // Nesting within the bound is read, and unknown keys are ignored at any depth.
    auto o = fullObject();
    std::string deep;
    for (std::size_t i = 0; i < platform::JsonDocument::maxDepth - 8; ++i)
        deep += "[";
    deep += "{\"title\": 1}";
    for (std::size_t i = 0; i < platform::JsonDocument::maxDepth - 8; ++i)
        deep += "]";
    std::string text = json::serialize(o);
    text.insert(text.size() - 1, ",\"ignored\":" + deep);
    auto doc = platform::JsonDocument::parse(text);
    ASSERT_TRUE(doc);
    auto s = ContentState::read(doc->root());
    ASSERT_TRUE(s) << s.error().describe();
    EXPECT_EQ(s.value().title, "Building");
}

// Every document of the public JSON test suite: the y_ ones parse, the n_
// ones do not; none of them reads as a content state unless it is an object,
// and no document crashes the reader.
TEST(Documents, JsonTestSuite)
{
    namespace fs = std::filesystem;
    const fs::path dir = JSON_TEST_SUITE_DIR;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    int accepted = 0, rejected = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        auto doc = platform::JsonDocument::parse(buffer.str());
        if (name.starts_with("y_")) {
            EXPECT_TRUE(doc) << name;
            ++accepted;
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(doc) << name;
            ++rejected;
        }
        if (doc) {
            auto s = ContentState::read(doc->root());
            EXPECT_FALSE(s.ok()) << name; // no suite document is a content state
        }
    }
    EXPECT_GT(accepted, 50);
    EXPECT_GT(rejected, 100);
}
