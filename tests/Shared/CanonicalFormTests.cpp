// The canonical form against utf8proc's own composition: the table of code
// points that may change, over every code point, and the fast paths, over
// texts that mix what each of them handles.

#include "Shared/IslandAttributes.h"
#include "Shared/TextEquality.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using Line = IslandAttributes::Line;

namespace {

std::string utf8(char32_t point)
{
    utf8proc_uint8_t bytes[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(point), bytes);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
}

// utf8proc's canonical composition; nothing when the text is no UTF-8.
std::optional<std::string> referenceNfc(const std::string& text)
{
    utf8proc_uint8_t* out = nullptr;
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
        static_cast<utf8proc_ssize_t>(text.size()), &out,
        static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE));
    if (n < 0)
        return std::nullopt;
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

std::string referenceNfd(const std::string& text)
{
    utf8proc_uint8_t* out = nullptr;
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
        static_cast<utf8proc_ssize_t>(text.size()), &out,
        static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STABLE));
    EXPECT_GE(n, 0) << text;
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
    return n < 0 ? text : std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

std::string canonical(std::string_view text)
{
    TextBuffer out;
    appendCanonical(text, out);
    return std::string(out.view());
}

bool isSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// The code points that canonical composition may change, reorder or combine
// with the one before, worked out from utf8proc alone: a combining class,
// a composition of the code point on its own that differs from it, or a
// place after the first in the decomposition of a letter that composes back
// (Hangul is composed by rule: its vowels and final consonants).
std::vector<bool> changeableByUtf8proc()
{
    std::vector<bool> changes(0x110000, false);
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (isSurrogate(c))
            continue;
        const auto* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
        if (property->combining_class)
            changes[c] = true;
        if (property->decomp_seqindex == UINT16_MAX || property->decomp_type != 0)
            continue; // no canonical decomposition
        const std::string alone = utf8(c);
        if (referenceNfc(alone) != alone) {
            changes[c] = true;
            continue;
        }
        utf8proc_int32_t parts[8];
        int boundary = UTF8PROC_BOUNDCLASS_START;
        const auto n = utf8proc_decompose_char(
            static_cast<utf8proc_int32_t>(c), parts, 8, UTF8PROC_DECOMPOSE, &boundary);
        for (utf8proc_ssize_t i = 1; i < n; ++i)
            changes[static_cast<std::size_t>(parts[i])] = true;
    }
    for (char32_t c = 0x1161; c <= 0x1175; ++c)
        changes[c] = true;
    for (char32_t c = 0x11A8; c <= 0x11C2; ++c)
        changes[c] = true;
    return changes;
}

// The table in the form the source keeps it, for when the library's Unicode
// version adds to it.
std::string tableSource(const std::vector<bool>& changes)
{
    std::ostringstream out;
    out << std::hex << std::uppercase;
    int column = 0;
    for (char32_t c = 0x80; c < 0x110000;) {
        if (!changes[c]) {
            ++c;
            continue;
        }
        const char32_t first = c;
        while (c < 0x110000 && changes[c])
            ++c;
        out << (column % 6 ? " " : "\n    ") << "{0x" << static_cast<unsigned>(first) << ", 0x"
            << static_cast<unsigned>(c - 1) << "},";
        ++column;
    }
    return out.str();
}

} // namespace

TEST(CanonicalForm, ChangeableCodePointsAreUtf8procs)
{
    const auto changes = changeableByUtf8proc();
    std::size_t wrong = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (isSurrogate(c))
            continue;
        if (keepsItsForm(c) == changes[c] && ++wrong <= 10) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c)
                          << (changes[c] ? " changes" : " keeps");
        }
        // A code point whose bytes are all below the first changing byte
        // never changes: the hash takes such texts as they are.
        const std::string bytes = utf8(c);
        bool low = true;
        for (const char b : bytes)
            low = low && static_cast<unsigned char>(b) < firstChangingByte;
        if (low) {
            EXPECT_FALSE(changes[c]) << std::hex << static_cast<unsigned>(c);
        }
    }
    if (wrong)
        ADD_FAILURE() << wrong << " code points differ; the table for this utf8proc:" << tableSource(changes);
}

// Texts drawn from code points that each fast path handles and those it
// must leave to utf8proc, after ASCII of every length so that the blocks of
// sixteen bytes split them anywhere; each text's canonical form is utf8proc's
// composition, its decomposition is equal to it and hashes alike, and a text
// said to keep its form does.
TEST(CanonicalForm, AgreesWithUtf8procOnMixedTexts)
{
    const char32_t pool[] = {
        'a', 'e', 'o', 'A', 'K', 's', ' ', 0xE9, 0xC5, 0xF6, 0x1FF, 0x2C6, // below U+0300
        0x301, 0x300, 0x308, 0x30A, 0x323, 0x327, 0x31B, 0x345, 0x306, // marks: 230, 220, 202, 216, 240
        0x340, 0x341, 0x343, 0x344, 0x374, 0x37E, 0x387, 0x212B, 0x2126, 0x212A, // singletons
        0x391, 0x3B9, 0x386, 0x1F00, 0x1FB3, 0x418, 0x419, 0x439, 0x483, // Greek, Cyrillic
        0x958, 0x915, 0x93C, 0xBC6, 0xBBE, 0xBCA, 0xDD9, 0xDCF, 0xDCA, // Indic: exclusions, seconds
        0x1100, 0x1161, 0x11A8, 0xAC00, 0xAC01, 0xD55C, // Hangul: L, V, T, LV, LVT
        0x1E69, 0x1EA1, 0x1E0B, 0x2014, 0x4E2D, 0xFFFD, // three bytes
        0x1D157, 0x1D165, 0x1D15E, 0x11099, 0x110BA, 0x1F600, 0x2F800, // four bytes
    };
    std::mt19937 random(20261220);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1), length(1, 8), pad(0, 40);
    for (int round = 0; round < 20000; ++round) {
        std::string text(pad(random), 'x');
        for (std::size_t n = length(random); n > 0; --n)
            text += utf8(pool[pick(random)]);
        if (round % 3 == 0)
            text += std::string(pad(random), 'y');
        const auto nfc = referenceNfc(text);
        ASSERT_TRUE(nfc);
        ASSERT_EQ(canonical(text), *nfc) << text;
        if (keepsItsForm(text)) {
            ASSERT_EQ(text, *nfc);
        }
        const std::string nfd = referenceNfd(text);
        ASSERT_TRUE(textEquals(text, nfd)) << text;
        ASSERT_TRUE(textEquals(nfd, *nfc)) << text;
        const Line a("s", text, nfd, std::nullopt), b("s", nfd, *nfc, std::nullopt);
        ASSERT_EQ(std::hash<Line> {}(a), std::hash<Line> {}(b)) << text;
    }
}

// Bytes that are no UTF-8, wherever they fall among the blocks the check
// reads and whether a stretch to compose comes before or after them, leave
// the whole text as it is, accents and marks included.
TEST(CanonicalForm, TextsThatAreNoUtf8StayAsTheyAre)
{
    const std::string faults[] = {
        "\xff",
        "\xc3", // cut short: by the end, by ASCII, by another lead byte
        "\xc3x", "\xc3\xc3\xa9",
        "\x81", // a continuation byte alone
        "\xa9\xa9",
        "\xc0\xaf", // overlong
        "\xe0\x80\xaf", // overlong, three bytes
        "\xed\xa0\x80", // a surrogate
        "\xf4\x90\x80\x80", // past U+10FFFF
        "\xe2\x80", // three-byte sequence cut short
        "\xcc", // a mark's lead byte alone
    };
    const std::string mark = "e\xcc\x81";
    for (const auto& fault : faults)
        for (std::size_t before = 0; before <= 20; ++before)
            for (const auto& text :
                {std::string(before, 'x') + fault, mark + std::string(before + 16, 'x') + fault,
                    std::string(before, 'x') + fault + std::string(40 - before, 'y') + mark,
                    std::string(before, 'x') + mark + fault + std::string(40 - before, 'y'),
                    std::string(before, 'x') + "\xc3\xa9" + fault + std::string(40 - before, 'y') + mark}) {
                SCOPED_TRACE(text);
                ASSERT_FALSE(referenceNfc(text)); // the reference agrees that it is no UTF-8
                ASSERT_EQ(canonical(text), text);
                ASSERT_FALSE(keepsItsForm(text) && text.find(mark) != std::string::npos);
                ASSERT_FALSE(textEquals(text, text + mark));
            }
}
