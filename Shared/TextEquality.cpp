#include "Shared/TextEquality.h"

#include <utf8proc.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The code points above ASCII that canonical composition may change,
// reorder or combine with the code point before them: combining marks (a
// combining class other than 0), the second halves of precomposed letters
// (Hangul vowels and final consonants among them), and the code points that
// never survive normalization (singletons such as ANGSTROM SIGN, composition
// exclusions). Everything else keeps its form. Derived from utf8proc's data;
// a test compares it with the library over every code point, and prints the
// table afresh when the library's Unicode version adds to it.
// clang-format off
constexpr std::pair<char32_t, char32_t> changeable[] = {
    {0x300, 0x34E}, {0x350, 0x36F}, {0x374, 0x374}, {0x37E, 0x37E}, {0x387, 0x387}, {0x483, 0x487},
    {0x591, 0x5BD}, {0x5BF, 0x5BF}, {0x5C1, 0x5C2}, {0x5C4, 0x5C5}, {0x5C7, 0x5C7}, {0x610, 0x61A},
    {0x64B, 0x65F}, {0x670, 0x670}, {0x6D6, 0x6DC}, {0x6DF, 0x6E4}, {0x6E7, 0x6E8}, {0x6EA, 0x6ED},
    {0x711, 0x711}, {0x730, 0x74A}, {0x7EB, 0x7F3}, {0x7FD, 0x7FD}, {0x816, 0x819}, {0x81B, 0x823},
    {0x825, 0x827}, {0x829, 0x82D}, {0x859, 0x85B}, {0x898, 0x89F}, {0x8CA, 0x8E1}, {0x8E3, 0x8FF},
    {0x93C, 0x93C}, {0x94D, 0x94D}, {0x951, 0x954}, {0x958, 0x95F}, {0x9BC, 0x9BC}, {0x9BE, 0x9BE},
    {0x9CD, 0x9CD}, {0x9D7, 0x9D7}, {0x9DC, 0x9DD}, {0x9DF, 0x9DF}, {0x9FE, 0x9FE}, {0xA33, 0xA33},
    {0xA36, 0xA36}, {0xA3C, 0xA3C}, {0xA4D, 0xA4D}, {0xA59, 0xA5B}, {0xA5E, 0xA5E}, {0xABC, 0xABC},
    {0xACD, 0xACD}, {0xB3C, 0xB3C}, {0xB3E, 0xB3E}, {0xB4D, 0xB4D}, {0xB56, 0xB57}, {0xB5C, 0xB5D},
    {0xBBE, 0xBBE}, {0xBCD, 0xBCD}, {0xBD7, 0xBD7}, {0xC3C, 0xC3C}, {0xC4D, 0xC4D}, {0xC55, 0xC56},
    {0xCBC, 0xCBC}, {0xCC2, 0xCC2}, {0xCCD, 0xCCD}, {0xCD5, 0xCD6}, {0xD3B, 0xD3C}, {0xD3E, 0xD3E},
    {0xD4D, 0xD4D}, {0xD57, 0xD57}, {0xDCA, 0xDCA}, {0xDCF, 0xDCF}, {0xDDF, 0xDDF}, {0xE38, 0xE3A},
    {0xE48, 0xE4B}, {0xEB8, 0xEBA}, {0xEC8, 0xECB}, {0xF18, 0xF19}, {0xF35, 0xF35}, {0xF37, 0xF37},
    {0xF39, 0xF39}, {0xF43, 0xF43}, {0xF4D, 0xF4D}, {0xF52, 0xF52}, {0xF57, 0xF57}, {0xF5C, 0xF5C},
    {0xF69, 0xF69}, {0xF71, 0xF76}, {0xF78, 0xF78}, {0xF7A, 0xF7D}, {0xF80, 0xF84}, {0xF86, 0xF87},
    {0xF93, 0xF93}, {0xF9D, 0xF9D}, {0xFA2, 0xFA2}, {0xFA7, 0xFA7}, {0xFAC, 0xFAC}, {0xFB9, 0xFB9},
    {0xFC6, 0xFC6}, {0x102E, 0x102E}, {0x1037, 0x1037}, {0x1039, 0x103A}, {0x108D, 0x108D}, {0x1161, 0x1175},
    {0x11A8, 0x11C2}, {0x135D, 0x135F}, {0x1714, 0x1715}, {0x1734, 0x1734}, {0x17D2, 0x17D2}, {0x17DD, 0x17DD},
    {0x18A9, 0x18A9}, {0x1939, 0x193B}, {0x1A17, 0x1A18}, {0x1A60, 0x1A60}, {0x1A75, 0x1A7C}, {0x1A7F, 0x1A7F},
    {0x1AB0, 0x1ABD}, {0x1ABF, 0x1ACE}, {0x1B34, 0x1B35}, {0x1B44, 0x1B44}, {0x1B6B, 0x1B73}, {0x1BAA, 0x1BAB},
    {0x1BE6, 0x1BE6}, {0x1BF2, 0x1BF3}, {0x1C37, 0x1C37}, {0x1CD0, 0x1CD2}, {0x1CD4, 0x1CE0}, {0x1CE2, 0x1CE8},
    {0x1CED, 0x1CED}, {0x1CF4, 0x1CF4}, {0x1CF8, 0x1CF9}, {0x1DC0, 0x1DFF}, {0x1F71, 0x1F71}, {0x1F73, 0x1F73},
    {0x1F75, 0x1F75}, {0x1F77, 0x1F77}, {0x1F79, 0x1F79}, {0x1F7B, 0x1F7B}, {0x1F7D, 0x1F7D}, {0x1FBB, 0x1FBB},
    {0x1FBE, 0x1FBE}, {0x1FC9, 0x1FC9}, {0x1FCB, 0x1FCB}, {0x1FD3, 0x1FD3}, {0x1FDB, 0x1FDB}, {0x1FE3, 0x1FE3},
    {0x1FEB, 0x1FEB}, {0x1FEE, 0x1FEF}, {0x1FF9, 0x1FF9}, {0x1FFB, 0x1FFB}, {0x1FFD, 0x1FFD}, {0x2000, 0x2001},
    {0x20D0, 0x20DC}, {0x20E1, 0x20E1}, {0x20E5, 0x20F0}, {0x2126, 0x2126}, {0x212A, 0x212B}, {0x2329, 0x232A},
    {0x2ADC, 0x2ADC}, {0x2CEF, 0x2CF1}, {0x2D7F, 0x2D7F}, {0x2DE0, 0x2DFF}, {0x302A, 0x302F}, {0x3099, 0x309A},
    {0xA66F, 0xA66F}, {0xA674, 0xA67D}, {0xA69E, 0xA69F}, {0xA6F0, 0xA6F1}, {0xA806, 0xA806}, {0xA82C, 0xA82C},
    {0xA8C4, 0xA8C4}, {0xA8E0, 0xA8F1}, {0xA92B, 0xA92D}, {0xA953, 0xA953}, {0xA9B3, 0xA9B3}, {0xA9C0, 0xA9C0},
    {0xAAB0, 0xAAB0}, {0xAAB2, 0xAAB4}, {0xAAB7, 0xAAB8}, {0xAABE, 0xAABF}, {0xAAC1, 0xAAC1}, {0xAAF6, 0xAAF6},
    {0xABED, 0xABED}, {0xF900, 0xFA0D}, {0xFA10, 0xFA10}, {0xFA12, 0xFA12}, {0xFA15, 0xFA1E}, {0xFA20, 0xFA20},
    {0xFA22, 0xFA22}, {0xFA25, 0xFA26}, {0xFA2A, 0xFA6D}, {0xFA70, 0xFAD9}, {0xFB1D, 0xFB1F}, {0xFB2A, 0xFB36},
    {0xFB38, 0xFB3C}, {0xFB3E, 0xFB3E}, {0xFB40, 0xFB41}, {0xFB43, 0xFB44}, {0xFB46, 0xFB4E}, {0xFE20, 0xFE2F},
    {0x101FD, 0x101FD}, {0x102E0, 0x102E0}, {0x10376, 0x1037A}, {0x10A0D, 0x10A0D}, {0x10A0F, 0x10A0F}, {0x10A38, 0x10A3A},
    {0x10A3F, 0x10A3F}, {0x10AE5, 0x10AE6}, {0x10D24, 0x10D27}, {0x10EAB, 0x10EAC}, {0x10EFD, 0x10EFF}, {0x10F46, 0x10F50},
    {0x10F82, 0x10F85}, {0x11046, 0x11046}, {0x11070, 0x11070}, {0x1107F, 0x1107F}, {0x110B9, 0x110BA}, {0x11100, 0x11102},
    {0x11127, 0x11127}, {0x11133, 0x11134}, {0x11173, 0x11173}, {0x111C0, 0x111C0}, {0x111CA, 0x111CA}, {0x11235, 0x11236},
    {0x112E9, 0x112EA}, {0x1133B, 0x1133C}, {0x1133E, 0x1133E}, {0x1134D, 0x1134D}, {0x11357, 0x11357}, {0x11366, 0x1136C},
    {0x11370, 0x11374}, {0x11442, 0x11442}, {0x11446, 0x11446}, {0x1145E, 0x1145E}, {0x114B0, 0x114B0}, {0x114BA, 0x114BA},
    {0x114BD, 0x114BD}, {0x114C2, 0x114C3}, {0x115AF, 0x115AF}, {0x115BF, 0x115C0}, {0x1163F, 0x1163F}, {0x116B6, 0x116B7},
    {0x1172B, 0x1172B}, {0x11839, 0x1183A}, {0x11930, 0x11930}, {0x1193D, 0x1193E}, {0x11943, 0x11943}, {0x119E0, 0x119E0},
    {0x11A34, 0x11A34}, {0x11A47, 0x11A47}, {0x11A99, 0x11A99}, {0x11C3F, 0x11C3F}, {0x11D42, 0x11D42}, {0x11D44, 0x11D45},
    {0x11D97, 0x11D97}, {0x11F41, 0x11F42}, {0x16AF0, 0x16AF4}, {0x16B30, 0x16B36}, {0x16FF0, 0x16FF1}, {0x1BC9E, 0x1BC9E},
    {0x1D15E, 0x1D169}, {0x1D16D, 0x1D172}, {0x1D17B, 0x1D182}, {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0x1D1BB, 0x1D1C0},
    {0x1D242, 0x1D244}, {0x1E000, 0x1E006}, {0x1E008, 0x1E018}, {0x1E01B, 0x1E021}, {0x1E023, 0x1E024}, {0x1E026, 0x1E02A},
    {0x1E08F, 0x1E08F}, {0x1E130, 0x1E136}, {0x1E2AE, 0x1E2AE}, {0x1E2EC, 0x1E2EF}, {0x1E4EC, 0x1E4EF}, {0x1E8D0, 0x1E8D6},
    {0x1E944, 0x1E94A}, {0x2F800, 0x2FA1D},
};
// clang-format on

// The same for the Basic Multilingual Plane, one bit per code point.
constexpr auto changeableBmp = [] {
    std::array<std::uint64_t, 0x10000 / 64> bits {};
    for (const auto& [first, last] : changeable)
        for (char32_t c = first; c <= last && c < 0x10000; ++c)
            bits[c / 64] |= std::uint64_t {1} << (c % 64);
    return bits;
}();

bool continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The code point that starts at `s[i]` (not ASCII) and its length, for the
// well-formed sequences only: no overlong form, no surrogate, nothing past
// U+10FFFF; 0 for anything else.
inline std::size_t decodePoint(std::string_view s, std::size_t i, char32_t& point)
{
    const auto* u = reinterpret_cast<const unsigned char*>(s.data()) + i;
    const std::size_t left = s.size() - i;
    const unsigned char c = u[0];
    if (c >= 0xC2 && c <= 0xDF && left >= 2 && continuation(u[1])) {
        point = static_cast<char32_t>(((c & 0x1F) << 6) | (u[1] & 0x3F));
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && left >= 3 && continuation(u[1]) && continuation(u[2])) {
        point = static_cast<char32_t>(((c & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F));
        return point >= 0x800 && (point < 0xD800 || point > 0xDFFF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4 && left >= 4 && continuation(u[1]) && continuation(u[2]) &&
        continuation(u[3])) {
        point = static_cast<char32_t>(
            ((c & 0x07) << 18) | ((u[1] & 0x3F) << 12) | ((u[2] & 0x3F) << 6) | (u[3] & 0x3F));
        return point >= 0x10000 && point <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

bool bmpPointChanges(char32_t point)
{
    return (changeableBmp[point / 64] >> (point % 64)) & 1;
}

bool supplementaryPointChanges(char32_t point)
{
    const auto* after = std::upper_bound(std::begin(changeable), std::end(changeable), point,
        [](char32_t p, const auto& range) { return p < range.first; });
    return after != std::begin(changeable) && point <= std::prev(after)->second;
}

inline bool pointChanges(char32_t point)
{
    return point < 0x10000 ? bmpPointChanges(point) : supplementaryPointChanges(point);
}

constexpr auto composition = static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE);

// The canonical composition of well-formed UTF-8, through utf8proc: false
// when the library finds it malformed after all.
bool compose(std::string_view s, TextBuffer& out)
{
    // Reused, so that it allocates only while pieces grow.
    thread_local std::vector<utf8proc_int32_t> points;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    const auto length = static_cast<utf8proc_ssize_t>(s.size());
    if (points.size() < s.size() + 8)
        points.resize(s.size() + 8);
    auto n = utf8proc_decompose(
        bytes, length, points.data(), static_cast<utf8proc_ssize_t>(points.size()), composition);
    if (n > static_cast<utf8proc_ssize_t>(points.size())) {
        points.resize(static_cast<std::size_t>(n));
        n = utf8proc_decompose(bytes, length, points.data(), n, composition);
    }
    if (n < 0)
        return false;
    n = utf8proc_normalize_utf32(points.data(), n, composition);
    if (n < 0)
        return false;
    auto* tail = reinterpret_cast<utf8proc_uint8_t*>(out.tail(4 * static_cast<std::size_t>(n)));
    std::size_t written = 0;
    for (utf8proc_ssize_t i = 0; i < n; ++i)
        written += static_cast<std::size_t>(
            utf8proc_encode_char(points[static_cast<std::size_t>(i)], tail + written));
    out.commit(written);
    return true;
}

// Precomposed letters of the Latin, Greek and Cyrillic ranges by the letter
// and the one mark they are made of: nearly all that a decomposed text
// needs, looked up rather than taken through utf8proc piece by piece.
struct Composite {
    std::uint32_t pair; // letter and mark, both below U+10000; 0 while the slot is free
    char32_t point;
};

constexpr std::uint32_t pairOf(char32_t letter, char32_t mark)
{
    return letter < 0x10000 && mark < 0x10000 ? (letter << 16) | mark : 0;
}

// Open addressing, at most half full (there are about a thousand).
constexpr std::size_t compositeSlots = 2048;

std::size_t slotOf(std::uint32_t pair)
{
    return static_cast<std::size_t>((pair * 0x9E3779B1u) >> 21) % compositeSlots;
}

char32_t composite(char32_t letter, char32_t mark)
{
    static const auto table = [] {
        auto slots = std::make_unique<std::array<Composite, compositeSlots>>();
        for (const auto& [first, last] : {std::pair {0xC0, 0x800}, std::pair {0x1E00, 0x2000}})
            for (utf8proc_int32_t p = first; p < last; ++p) {
                utf8proc_int32_t parts[4];
                int boundary = UTF8PROC_BOUNDCLASS_START;
                if (utf8proc_decompose_char(p, parts, 4, UTF8PROC_DECOMPOSE, &boundary) != 2)
                    continue;
                utf8proc_int32_t composed[2] = {parts[0], parts[1]};
                if (utf8proc_normalize_utf32(composed, 2, composition) != 1 || composed[0] != p)
                    continue;
                const auto pair = pairOf(static_cast<char32_t>(parts[0]), static_cast<char32_t>(parts[1]));
                std::size_t slot = slotOf(pair);
                while ((*slots)[slot].pair)
                    slot = (slot + 1) % compositeSlots;
                (*slots)[slot] = {pair, static_cast<char32_t>(p)};
            }
        return slots;
    }();
    const auto pair = pairOf(letter, mark);
    if (!pair)
        return 0;
    for (std::size_t slot = slotOf(pair);; slot = (slot + 1) % compositeSlots) {
        const Composite& c = (*table)[slot];
        if (c.pair == pair)
            return c.point;
        if (!c.pair)
            return 0;
    }
}

// The code point at `i` and its length; 0 when it is not well-formed.
std::size_t pointAt(std::string_view s, std::size_t i, char32_t& point)
{
    if (static_cast<unsigned char>(s[i]) < 0x80) {
        point = static_cast<unsigned char>(s[i]);
        return 1;
    }
    return decodePoint(s, i, point);
}

} // namespace

bool keepsItsForm(char32_t point)
{
    return !pointChanges(point);
}

std::size_t keptPrefix(std::string_view text)
{
    const auto* u = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // The length of the kept code point at `i`, 0 when it is not one.
    auto kept = [&](std::size_t i) -> std::size_t {
        if (u[i] < 0x80)
            return 1;
        if (u[i] >= 0xC2 && u[i] <= 0xDF && n - i >= 2 && continuation(u[i + 1]))
            return bmpPointChanges(static_cast<char32_t>(((u[i] & 0x1F) << 6) | (u[i + 1] & 0x3F))) ? 0 : 2;
        char32_t point = 0;
        const std::size_t length = decodePoint(text, i, point);
        return length && !pointChanges(point) ? length : 0;
    };
    if (n < 16) {
        // Short texts (most of a state's) are ASCII: a look at two words.
        std::uint64_t bytes = 0;
        if (n >= 8) {
            std::uint64_t first, last;
            std::memcpy(&first, u, 8);
            std::memcpy(&last, u + n - 8, 8);
            bytes = first | last;
        } else {
            for (std::size_t k = 0; k < n; ++k)
                bytes |= u[k];
        }
        if (!(bytes & 0x8080808080808080ull))
            return n;
    }
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time while they are ASCII or well-formed two-byte
    // sequences below U+0300 (Latin letters with accents, precomposed, and
    // IPA), none of which changes: each continuation byte follows a lead
    // byte, each lead byte is followed by one. Anything else is looked at a
    // code point at a time.
    const __m128i leadBelow = _mm_set1_epi8(static_cast<char>(0xC1)); // C2..CB
    const __m128i leadAbove = _mm_set1_epi8(static_cast<char>(0xCC));
    const __m128i continuationAbove = _mm_set1_epi8(static_cast<char>(0xC0)); // 80..BF
    unsigned carry = 0; // the block before ended with a lead byte
    while (n >= 16 && i < n) {
        // The last block ends with the text, over bytes already passed
        // (what it finds among them is ignored, its first byte included).
        std::size_t at = i;
        if (n - i < 16) {
            at = n - 16;
            carry = 0;
        }
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + at));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
        const auto lead = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpgt_epi8(block, leadBelow), _mm_cmplt_epi8(block, leadAbove))));
        const auto trail = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(block, continuationAbove)));
        unsigned odd = (high & ~(lead | trail)) | (trail ^ (((lead << 1) | carry) & 0xFFFF));
        if (at + 16 == n)
            odd |= lead & 0x8000; // a sequence cut short by the end
        odd &= ~0u << (i - at); // what was passed before may be longer sequences
        if (!odd) {
            if (at + 16 >= n)
                return n;
            carry = lead >> 15;
            i += 16;
            continue;
        }
        // The code point where the first odd byte is, or the sequence that
        // the lead byte before it began.
        const auto first = static_cast<unsigned>(std::countr_zero(odd));
        i = at + first;
        if (first ? (lead >> (first - 1)) & 1 : carry)
            --i;
        carry = 0;
        const std::size_t length = kept(i);
        if (!length)
            return i;
        i += length;
    }
#endif
    while (i < n) {
        const std::size_t length = kept(i);
        if (!length)
            return i;
        i += length;
    }
    return n;
}

void TextBuffer::append(const void* bytes, std::size_t n)
{
    if (n == 0)
        return;
    std::memcpy(tail(n), bytes, n);
    size_ += n;
}

void TextBuffer::grow(std::size_t n)
{
    const std::size_t capacity = std::max({capacity_ * 2, size_ + n, std::size_t {256}});
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_)
        std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
}

// Normalization never reaches across a code point that keeps its form: such
// a code point is a starter that nothing before it combines with, and marks
// after it combine with it or later. So the text is copied as it is up to
// the last such code point before one that changes, and only the stretch
// from there to the next such code point is composed: a letter and one mark
// by a table lookup, anything else through utf8proc.
void appendCanonical(std::string_view text, TextBuffer& out)
{
    const std::size_t start = out.size();
    std::size_t i = 0; // copied or normalized up to here
    for (;;) {
        const std::size_t kept = i + keptPrefix(text.substr(i));
        if (kept == text.size()) {
            out.append(text.data() + i, kept - i);
            return;
        }
        std::size_t from = kept;
        if (from > i)
            do
                --from;
            while (from > i && continuation(static_cast<unsigned char>(text[from])));
        std::size_t to = kept;
        bool wellFormed = true;
        while (to < text.size() && static_cast<unsigned char>(text[to]) >= 0x80) {
            char32_t point = 0;
            const std::size_t length = decodePoint(text, to, point);
            if (!length) {
                wellFormed = false;
                break;
            }
            if (!pointChanges(point))
                break;
            to += length;
        }
        out.append(text.data() + i, from - i);
        // A letter and one mark that make a precomposed letter.
        char32_t letter = 0, mark = 0, both = 0;
        if (wellFormed && from < kept && pointAt(text, from, letter) == kept - from &&
            pointAt(text, kept, mark) == to - kept && (both = composite(letter, mark))) {
            const auto length = utf8proc_encode_char(
                static_cast<utf8proc_int32_t>(both), reinterpret_cast<utf8proc_uint8_t*>(out.tail(4)));
            out.commit(static_cast<std::size_t>(length));
            i = to;
            continue;
        }
        if (!wellFormed || !compose(text.substr(from, to - from), out)) {
            out.resize(start);
            out.append(text.data(), text.size());
            return;
        }
        i = to;
    }
}

bool textEquals(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    const bool aKept = keepsItsForm(a), bKept = keepsItsForm(b);
    if (aKept && bKept)
        return false;
    // A text that keeps its form is compared as it is.
    thread_local TextBuffer na, nb;
    auto canonical = [](std::string_view text, bool kept, TextBuffer& buffer) {
        if (kept)
            return text;
        buffer.clear();
        appendCanonical(text, buffer);
        return buffer.view();
    };
    return canonical(a, aKept, na) == canonical(b, bKept, nb);
}
