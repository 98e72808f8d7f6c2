// The direct reader against the full one (parse, then read the value): on
// every document the direct reader takes, both give the same state, byte for
// byte; and it takes the usual documents, so the fast path is the one used.

#include "Foundation/JsonWriter.h"
#include "Shared/DirectReader.h"
#include "Shared/IslandAttributes.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

using ContentState = IslandAttributes::ContentState;

namespace {

// A state as JSON text: every text exactly as it reads, optional texts
// present or not. Two states that print alike hold the same bytes.
std::string printed(const ContentState& state)
{
    return platform::jsonText(state.write());
}

std::optional<std::string> fullReading(std::string_view bytes)
{
    const auto state = island::readParsed(bytes);
    return state ? std::optional(printed(*state)) : std::nullopt;
}

// Whether the direct reader takes `bytes`; a failed expectation when it takes
// them and reads otherwise than the full reader.
bool takenAlike(std::string_view bytes)
{
    const auto direct = island::readDirectly(bytes);
    if (!direct)
        return false;
    EXPECT_EQ(std::optional(printed(*direct)), fullReading(bytes)) << "document: " << bytes;
    return true;
}

// A complete state with spaces and new lines, every kind of field used.
const std::string spacious = R"( {
  "mode": "build", "symbol": "hammer", "appPath": "/usr/bin/quenlark", "trail": "3/7",
  "title": "Building", "tint": "orange", "url": "quenlark://open",
  "lines": [{"symbol": "doc", "text": "main.cpp", "tag": "C++", "url": "quenlark://file/1"},
            {"symbol": "doc", "text": "util.cpp"}],
  "actions": [{"title": "Stop", "symbol": "stop.fill", "url": "quenlark://stop"}]
}
)";

// A compact state whose title is `title` (JSON text, quotes included) and
// whose rest is whatever follows the title.
std::string withTitle(const std::string& title, const std::string& rest = "")
{
    return R"({"mode":"m","symbol":"s","trail":"t","title":)" + title +
        R"(,"lines":[{"symbol":"a","text":"b"}],"tint":"c","actions":[])" + rest + "}";
}

} // namespace

TEST(DirectReader, AgreesWithTheFullReaderOnModelDocuments)
{
    const struct {
        const char* name;
        std::string document;
        bool taken;
    } cases[] = {
        {"spaces and new lines", spacious, true},
        {"white space of every kind", "\t\r\n " + withTitle("\t\"x\"\r\n") + " \n", true},
        {"compact, keys in another order",
            R"({"url":"u","actions":[],"tint":"c","lines":[],"title":"T","trail":"t","appPath":"p","symbol":"s","mode":"m"})",
            true},
        {"optional texts null", withTitle(R"("T")", R"(,"appPath":null,"url":null)"), true},
        {"optional texts empty", withTitle(R"("T")", R"(,"appPath":"","url":"")"), true},
        {"empty texts", withTitle(R"("")"), true},
        {"a line's optional texts null",
            R"({"mode":"m","symbol":"s","trail":"t","title":"T","lines":[{"symbol":"a","text":"b","tag":null,"url":null}],"tint":"c","actions":[]})",
            true},
        {"many lines",
            [] {
                std::string lines;
                for (int i = 0; i < 20; ++i)
                    lines +=
                        std::string(i ? "," : "") + R"({"symbol":"a","text":")" + std::to_string(i) + R"("})";
                return R"({"mode":"m","symbol":"s","trail":"t","title":"T","lines":[)" + lines +
                    R"(],"tint":"c","actions":[]})";
            }(),
            true},
        {"long texts", withTitle("\"" + std::string(5000, 'x') + "\""), true},

        // Escapes and characters.
        {"simple escapes", withTitle(R"("\" \\ \/ \b \f \n \r \t")"), true},
        {"escapes at both ends", withTitle(R"("\n\u00e9x\t")"), true},
        {"\\u in upper and lower case", withTitle(R"("\u00E9\u00e9\u20AC")"), true},
        {"\\u0000 inside a text", withTitle(R"("a\u0000b")"), true},
        {"a surrogate pair", withTitle(R"("\ud83d\ude00 \uDBFF\uDFFF")"), true},
        {"a lone high surrogate", withTitle(R"("\ud800")"), false},
        {"a high surrogate before a letter", withTitle(R"("\ud800x")"), false},
        {"a high surrogate before another escape", withTitle(R"("\ud800\n")"), false},
        {"two high surrogates", withTitle(R"("\ud800\ud800")"), false},
        {"a lone low surrogate", withTitle(R"("\udc00")"), false},
        {"too few hex digits", withTitle(R"("\u12")"), false},
        {"not hex", withTitle(R"("\u12g4")"), false},
        {"an unknown escape", withTitle(R"("\x41")"), false},
        {"an escaped apostrophe", withTitle(R"("\'")"), false},
        {"UTF-8 of two, three and four bytes", withTitle("\"\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\""), true},
        {"the last code points", withTitle("\"\xef\xbf\xbf \xf4\x8f\xbf\xbf \xed\x9f\xbf \xee\x80\x80\""),
            true},
        {"DEL as it is", withTitle("\"\x7f\""), true},
        {"a cut-short character", withTitle("\"\xc3\""), false},
        {"a two-byte lead before a letter", withTitle("\"\xc3z\""), false},
        {"a three-byte lead before a letter", withTitle("\"\xe4\xb8z\""), false},
        {"a four-byte lead before a letter", withTitle("\"\xf0\x9f\x98z\""), false},
        {"a continuation byte alone", withTitle("\"\x80\""), false},
        {"an overlong slash", withTitle("\"\xc0\xaf\""), false},
        {"an overlong three-byte form", withTitle("\"\xe0\x80\xaf\""), false},
        {"a surrogate in UTF-8", withTitle("\"\xed\xa0\x80\""), false},
        {"above U+10FFFF", withTitle("\"\xf4\x90\x80\x80\""), false},
        {"a five-byte lead", withTitle("\"\xf8\x88\x80\x80\x80\""), false},
        {"a raw control character", withTitle("\"a\x01z\""), false},
        {"a raw tab", withTitle("\"a\tz\""), false},
        {"a raw new line", withTitle("\"a\nz\""), false},
        {"invalid UTF-8 after an escape", withTitle("\"\\n\xc3\""), false},
        {"a control character after an escape", withTitle("\"\\n\x1f\""), false},

        // Each field of the wrong kind in turn, a missing one, a strange key.
        {"a number for a text", withTitle("1"), false},
        {"negative zero for a text", withTitle("-0"), false},
        {"a huge number for a text", withTitle("1e400"), false},
        {"a number with leading zeros", withTitle("012"), false},
        {"true for a text", withTitle("true"), false},
        {"null for a text", withTitle("null"), false},
        {"a list for a text", withTitle("[]"), false},
        {"an object for a text", withTitle("{}"), false},
        {"a number for an optional text", withTitle(R"("T")", R"(,"url":5)"), false},
        {"false for an optional text", withTitle(R"("T")", R"(,"url":false)"), false},
        {"an object for a list", withTitle(R"("T")").replace(withTitle(R"("T")").find("[]"), 2, "{}"), false},
        {"null for a list", withTitle(R"("T")").replace(withTitle(R"("T")").find("[]"), 2, "null"), false},
        {"a text in a list of records",
            withTitle(R"("T")").replace(withTitle(R"("T")").find("[]"), 2, R"(["x"])"), false},
        {"a line without text",
            R"({"mode":"m","symbol":"s","trail":"t","title":"T","lines":[{"symbol":"a"}],"tint":"c","actions":[]})",
            false},
        {"an action of the wrong kind",
            R"({"mode":"m","symbol":"s","trail":"t","title":"T","lines":[],"tint":"c","actions":[{"title":1,"symbol":"s","url":"u"}]})",
            false},
        {"no title", R"({"mode":"m","symbol":"s","trail":"t","lines":[],"tint":"c","actions":[]})", false},
        {"no lines", R"({"mode":"m","symbol":"s","trail":"t","title":"T","tint":"c","actions":[]})", false},
        {"an unknown key", withTitle(R"("T")", R"(,"extra":1)"), false},
        {"an unknown key holding a huge number", withTitle(R"("T")", R"(,"n":1e400)"), false},
        {"a key in another case", withTitle(R"("T")", R"(,"URL":"u")"), false},
        {"a key with an escape", withTitle(R"("T")", R"(,"ur\u006c":"u")"), false},
        {"a key given twice", withTitle(R"("T")", R"(,"title":"again")"), false},
        {"an optional key given twice", withTitle(R"("T")", R"(,"url":null,"url":"u")"), false},

        // Syntax and what surrounds the value.
        {"a byte order mark", "\xef\xbb\xbf" + withTitle(R"("T")"), false},
        {"form feed as white space", "\f" + withTitle(R"("T")"), false},
        {"a second value", withTitle(R"("T")") + " {}", false},
        {"a trailing letter", withTitle(R"("T")") + "x", false},
        {"a trailing NUL", withTitle(R"("T")") + std::string(1, '\0'), false},
        {"a trailing comma in the object", withTitle(R"("T")", ","), false},
        {"a trailing comma in a list",
            R"({"mode":"m","symbol":"s","trail":"t","title":"T","lines":[{"symbol":"a","text":"b"},],"tint":"c","actions":[]})",
            false},
        {"a missing comma", R"({"mode":"m" "symbol":"s"})", false},
        {"a missing colon", withTitle(R"("T")", R"(,"url" "u")"), false},
        {"null cut short", withTitle(R"("T")", R"(,"url":nul)"), false},
        {"null run on", withTitle(R"("T")", R"(,"url":nulll)"), false},
        {"single quotes", withTitle("'T'"), false},
        {"an unclosed text", R"({"mode":"m)", false},
        {"a comment", "/* c */" + withTitle(R"("T")"), false},
        {"not an object", R"(["mode"])", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(takenAlike(c.document), c.taken);
        // Whichever way it goes, the decode ends as the full reader does.
        const auto decoded = island::decodeContentState(c.document);
        EXPECT_EQ(decoded ? std::optional(printed(*decoded)) : std::nullopt, fullReading(c.document));
    }
}

// A document cut anywhere before its closing brace is no document: the
// direct reader never takes a piece of one, and it takes the whole.
TEST(DirectReader, TakesNoPieceOfADocument)
{
    for (std::size_t n = 0; n <= spacious.rfind('}'); ++n)
        EXPECT_FALSE(island::readDirectly(spacious.substr(0, n))) << n;
    EXPECT_TRUE(takenAlike(spacious));
}

// Every document of the public JSON test suite, as a whole document and as
// the value of a text, an optional text and a list in a valid state (the
// suite's documents are mostly single values inside [ ]; their inner value is
// used too). The suite's strings are the edge cases of text: escapes,
// surrogates, every kind of malformed UTF-8.
TEST(DirectReader, AgreesOnTheJsonTestSuite)
{
    namespace fs = std::filesystem;
    const fs::path dir = JSON_TEST_SUITE_DIR;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    int files = 0, taken = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::string text = test_support::readText(entry.path());
        ++files;
        takenAlike(text);
        std::vector<std::string> values {text};
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
            values.push_back(text.substr(1, text.size() - 2));
        for (const auto& value : values) {
            taken += takenAlike(withTitle(value));
            taken += takenAlike(withTitle(R"("T")", R"(,"url":)" + value));
            taken += takenAlike(R"({"mode":"m","symbol":"s","trail":"t","title":"T","lines":)" + value +
                R"(,"tint":"c","actions":[]})");
        }
    }
    EXPECT_GT(files, 300);
    // The suite's valid strings, as texts and optional texts.
    EXPECT_GT(taken, 50);
}
