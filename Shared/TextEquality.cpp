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
#include <memory>
#include <vector>

namespace {

constexpr auto decomposition = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STABLE);

// The whole text through utf8proc: decomposed, then its combining marks put
// in canonical order. False when the bytes are not valid UTF-8. This is the
// definition; the faster path below falls back to it whenever a text needs
// more than each code point decomposed on its own. The code-point buffer is
// reused, so it allocates only while texts grow.
bool decomposeWhole(std::string_view s, TextBuffer& out)
{
    thread_local std::vector<utf8proc_int32_t> points;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    const auto length = static_cast<utf8proc_ssize_t>(s.size());
    if (points.size() < s.size() + 8)
        points.resize(s.size() + 8);
    auto n = utf8proc_decompose(
        bytes, length, points.data(), static_cast<utf8proc_ssize_t>(points.size()), decomposition);
    if (n > static_cast<utf8proc_ssize_t>(points.size())) {
        points.resize(static_cast<std::size_t>(n));
        n = utf8proc_decompose(bytes, length, points.data(), n, decomposition);
    }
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

// The canonical decomposition of one code point, as UTF-8, with the
// combining classes of its first and last code point: enough to tell whether
// appending it after another piece keeps the marks in canonical order.
struct Piece {
    std::uint8_t size; // 0: not made here, the whole text takes the slow path
    std::uint8_t firstClass;
    std::uint8_t lastClass;
    char bytes[13];
};

Piece decomposePoint(utf8proc_int32_t point)
{
    Piece piece {};
    utf8proc_int32_t points[4];
    int boundary = UTF8PROC_BOUNDCLASS_START;
    const auto n = utf8proc_decompose_char(point, points, 4, decomposition, &boundary);
    if (n < 1 || n > 4)
        return {};
    std::size_t size = 0;
    for (utf8proc_ssize_t i = 0; i < n; ++i) {
        const auto cls = static_cast<std::uint8_t>(utf8proc_get_property(points[i])->combining_class);
        if (i == 0)
            piece.firstClass = cls;
        else if (cls != 0 && piece.lastClass > cls)
            return {}; // out of canonical order within itself: leave it to the slow path
        piece.lastClass = cls;
        if (size + 4 > sizeof piece.bytes)
            return {};
        size += static_cast<std::size_t>(
            utf8proc_encode_char(points[i], reinterpret_cast<utf8proc_uint8_t*>(piece.bytes + size)));
    }
    piece.size = static_cast<std::uint8_t>(size);
    return piece;
}

// Latin, Greek, Cyrillic, Hebrew and Arabic letters with their accents are
// two-byte sequences; their pieces are looked up rather than decomposed.
const Piece& twoBytePiece(utf8proc_int32_t point)
{
    static const auto table = [] {
        auto pieces = std::make_unique<std::array<Piece, 0x800 - 0x80>>();
        for (utf8proc_int32_t p = 0x80; p < 0x800; ++p)
            (*pieces)[static_cast<std::size_t>(p - 0x80)] = decomposePoint(p);
        return pieces;
    }();
    return (*table)[static_cast<std::size_t>(point - 0x80)];
}

bool continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The code point that starts at `s[i]` (not ASCII) and its length, for the
// well-formed sequences only; 0 for anything else, which the slow path then
// judges.
std::size_t decodePoint(std::string_view s, std::size_t i, utf8proc_int32_t& point)
{
    const auto* u = reinterpret_cast<const unsigned char*>(s.data()) + i;
    const std::size_t left = s.size() - i;
    const unsigned char c = u[0];
    if (c >= 0xC2 && c <= 0xDF && left >= 2 && continuation(u[1])) {
        point = ((c & 0x1F) << 6) | (u[1] & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && left >= 3 && continuation(u[1]) && continuation(u[2])) {
        point = ((c & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
        // No overlong form, no surrogate.
        return point >= 0x800 && (point < 0xD800 || point > 0xDFFF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4 && left >= 4 && continuation(u[1]) && continuation(u[2]) &&
        continuation(u[3])) {
        point = ((c & 0x07) << 18) | ((u[1] & 0x3F) << 12) | ((u[2] & 0x3F) << 6) | (u[3] & 0x3F);
        return point >= 0x10000 && point <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

// The whole text through utf8proc; the fast path has committed nothing yet.
void appendSlowly(std::string_view text, TextBuffer& out)
{
    if (!decomposeWhole(text, out))
        out.append(text.data(), text.size());
}

constexpr std::uint64_t highBits = 0x8080808080808080ull;

// How many of a word's bytes, in text order, come before its first byte that
// is not ASCII: 8 when all are.
std::size_t asciiBytes(std::uint64_t word)
{
    const std::uint64_t high = word & highBits;
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::size_t>(std::countr_zero(high)) / 8;
    else
        return static_cast<std::size_t>(std::countl_zero(high)) / 8;
}

} // namespace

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

namespace {

// The eight bytes of `text` from `i` on, as they lie in memory; near the end,
// the last few with zeros after them, read without going past the text.
std::uint64_t nextWord(std::string_view text, std::size_t i)
{
    std::uint64_t word = 0;
    const std::size_t left = text.size() - i;
    if (left >= 8) {
        std::memcpy(&word, text.data() + i, sizeof word);
    } else if (std::endian::native == std::endian::little && text.size() >= 8) {
        std::memcpy(&word, text.data() + text.size() - 8, sizeof word);
        word >>= 8 * (8 - left);
    } else {
        std::memcpy(&word, text.data() + i, left);
    }
    return word;
}

} // namespace

std::size_t asciiPrefix(std::string_view text)
{
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if (word & highBits)
            return i + asciiBytes(word);
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    return i;
}

// Each code point decomposed on its own, ASCII copied as it is. That
// is the canonical decomposition as long as no combining mark has to move
// before the one ahead of it; a text where one does goes the slow way.
void appendCanonical(std::string_view text, TextBuffer& out)
{
    // No piece is longer than 6.5 times its code point's bytes, and pieces
    // and words are stored whole before the end moves past them. ASCII is
    // checked and copied in the same pass, a word at a time.
    char* const begin = out.tail(7 * text.size() + sizeof(Piece::bytes) + 16);
    char* o = begin;
    std::size_t i = 0;
    std::uint8_t lastClass = 0;
    while (i < text.size()) {
        const std::size_t left = text.size() - i;
#if defined(__SSE2__)
        if (left >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
            const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
            const std::size_t ascii = high ? static_cast<std::size_t>(std::countr_zero(high)) : 16;
            if (ascii) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), block);
                o += ascii;
                i += ascii;
                lastClass = 0;
                continue;
            }
        }
#endif
        const std::uint64_t word = nextWord(text, i);
        const std::size_t ascii = std::min(asciiBytes(word), left);
        if (ascii) {
            std::memcpy(o, &word, sizeof word);
            o += ascii;
            i += ascii;
            lastClass = 0;
            continue;
        }
        utf8proc_int32_t point = 0;
        const std::size_t length = decodePoint(text, i, point);
        if (length == 0)
            return appendSlowly(text, out);
        Piece computed; // left unset unless needed
        const Piece& piece = length == 2 ? twoBytePiece(point) : (computed = decomposePoint(point));
        if (piece.size == 0 || (piece.firstClass != 0 && lastClass > piece.firstClass))
            return appendSlowly(text, out);
        std::memcpy(o, piece.bytes, sizeof piece.bytes);
        o += piece.size;
        lastClass = piece.lastClass;
        i += length;
    }
    out.commit(static_cast<std::size_t>(o - begin));
}

bool textEquals(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    if (isAscii(a) && isAscii(b))
        return false;
    thread_local TextBuffer na, nb;
    na.clear();
    nb.clear();
    appendCanonical(a, na);
    appendCanonical(b, nb);
    return na.view() == nb.view();
}
