#include "Shared/DirectReader.h"

#include "Foundation/JsonDocument.h"
#include "Shared/IslandFields.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using island::allFields;
using island::FieldValues;
using island::forEachField;

namespace {

// The first byte at or after `q` that a string does not hold as it is (or
// `end`): the closing quote, an escape, a control character, or the lead of
// a character from U+0080 up, which must be checked to be UTF-8.
[[gnu::always_inline]] inline const char* plainRun(const char* q, const char* end)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - q >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        // A signed comparison: below the space are the control characters
        // and, as negative numbers, every byte from 0x80 up.
        const __m128i stop = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop)))
            return q + __builtin_ctz(mask);
        q += 16;
    }
#endif
    for (; q < end; ++q) {
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
            break;
    }
    return q;
}

// The length of the well-formed UTF-8 character that starts with the byte
// at `q` (0x80 or above), or 0 when there is none: no overlong forms, no
// surrogates, nothing above U+10FFFF, nothing cut short.
std::size_t characterLength(const char* q, const char* end)
{
    const auto* u = reinterpret_cast<const unsigned char*>(q);
    const std::ptrdiff_t left = end - q;
    auto follows = [&](std::ptrdiff_t i, unsigned low = 0x80, unsigned high = 0xBF) {
        return i < left && u[i] >= low && u[i] <= high;
    };
    const unsigned lead = u[0];
    if (lead >= 0xC2 && lead <= 0xDF)
        return follows(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const bool second = lead == 0xE0 ? follows(1, 0xA0)
            : lead == 0xED               ? follows(1, 0x80, 0x9F)
                                         : follows(1);
        return second && follows(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const bool second = lead == 0xF0 ? follows(1, 0x90)
            : lead == 0xF4               ? follows(1, 0x80, 0x8F)
                                         : follows(1);
        return second && follows(2) && follows(3) ? 4 : 0;
    }
    return 0;
}

// Four hex digits at `q`, when there are four.
bool hex4(const char* q, const char* end, unsigned& out)
{
    if (end - q < 4)
        return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = q[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        out = out << 4 | digit;
    }
    return true;
}

void appendUtf8(std::string& out, unsigned c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

template<class T> constexpr bool isOptional = false;
template<class T> constexpr bool isOptional<std::optional<T>> = true;

// One bit per field in table order, set for the fields a record cannot do
// without.
template<class Record> constexpr unsigned requiredFields()
{
    unsigned mask = 0, bit = 1;
    forEachField<Record>([&](const auto& field) {
        if (!isOptional<typename std::remove_cvref_t<decltype(field)>::Type>)
            mask |= bit;
        bit <<= 1;
    });
    return mask;
}

// A key with its closing quote as one 64-bit word (bytes in memory order),
// and the mask of the bytes that count, so that a key is matched with one
// load and a comparison per field.
struct KeyWord {
    std::uint64_t pattern = 0;
    std::uint64_t mask = 0;
};

constexpr KeyWord keyWord(std::string_view key)
{
    if (key.size() > 7)
        throw "a key longer than seven bytes does not fit a word with its quote";
    KeyWord out;
    const auto byte = [](std::size_t i, char c) {
        const auto shift = std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i);
        return std::uint64_t {static_cast<unsigned char>(c)} << shift;
    };
    for (std::size_t i = 0; i < key.size(); ++i) {
        out.pattern |= byte(i, key[i]);
        out.mask |= byte(i, '\xff');
    }
    out.pattern |= byte(key.size(), '"');
    out.mask |= byte(key.size(), '\xff');
    return out;
}

template<class Record>
constexpr auto keyWords = [] {
    std::array<KeyWord, std::tuple_size_v<FieldValues<Record>>> out {};
    std::size_t i = 0;
    forEachField<Record>([&](const auto& field) { out[i++] = keyWord(field.key); });
    return out;
}();

// A record with every text empty, every optional text absent and every
// list empty, for a reader to fill in.
template<class Record> Record blank()
{
    return std::make_from_tuple<Record>(FieldValues<Record> {});
}

// The empty text `out` replaced by the bytes from `start` to `end`, built
// where it stands: a text built aside and moved in costs a stall on every
// text (the move reads back at once what the construction just wrote).
void buildInPlace(std::string& out, const char* start, const char* end)
{
    std::destroy_at(&out);
    try {
        std::construct_at(&out, start, end);
    } catch (...) {
        std::construct_at(&out);
        throw;
    }
}

// A blank record constructed in place at the end of `list`.
template<class Record> Record& emplaceBlank(std::vector<Record>& list)
{
    return std::apply(
        [&](auto&&... v) -> Record& { return list.emplace_back(std::move(v)...); }, FieldValues<Record> {});
}

} // namespace

namespace island {

inline void DirectReader::skipSpace()
{
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
        ++p_;
}

inline bool DirectReader::take(char c)
{
    // Compact text first: the byte is there, with no space before it.
    if (p_ != end_ && *p_ == c) {
        ++p_;
        return true;
    }
    skipSpace();
    if (p_ == end_ || *p_ != c)
        return false;
    ++p_;
    return true;
}

bool DirectReader::literal(std::string_view word)
{
    skipSpace();
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
        return false;
    p_ += word.size();
    return true;
}

bool DirectReader::beginObject()
{
    first_ = true;
    return take('{');
}

bool DirectReader::nextKey(std::string_view& key, bool& last)
{
    skipSpace();
    if (p_ == end_)
        return false;
    last = *p_ == '}';
    if (last) {
        ++p_;
        return true;
    }
    if (!first_ && !take(','))
        return false;
    first_ = false;
    if (!take('"'))
        return false;
    const char* close = plainRun(p_, end_);
    if (close == end_ || *close != '"')
        return false;
    key = std::string_view(p_, static_cast<std::size_t>(close - p_));
    p_ = close + 1;
    return take(':');
}

bool DirectReader::boolean(bool& out)
{
    if (literal("true"))
        out = true;
    else if (literal("false"))
        out = false;
    else
        return false;
    return true;
}

bool DirectReader::null()
{
    return literal("null");
}

bool DirectReader::contentState(std::optional<IslandAttributes::ContentState>& out)
{
    return record(out.emplace(blank<IslandAttributes::ContentState>()));
}

bool DirectReader::finished()
{
    skipSpace();
    return p_ == end_;
}

// An object of known keys, each once, every field there that must be, each
// of its kind, read into the fields of `out` (a blank record).
template<class Record> bool DirectReader::record(Record& out)
{
    static_assert(std::tuple_size_v<FieldValues<Record>> <= 32, "one bit per field in an unsigned");
    if (!take('{'))
        return false;
    unsigned seen = 0;
    skipSpace();
    if (p_ != end_ && *p_ == '}') {
        ++p_;
    } else {
        for (;;) {
            if (!take('"'))
                return false;
            // The key is one of the record's as it stands: its bytes, then
            // the closing quote; a whole word at once where the text has one.
            std::uint64_t word = 0;
            const bool whole = end_ - p_ >= 8;
            if (whole)
                std::memcpy(&word, p_, 8);
            bool read = false;
            std::size_t i = 0;
            allFields<Record>([&](const auto& field) {
                const KeyWord& k = keyWords<Record>[i];
                if (whole ? (word & k.mask) != k.pattern : !keyHere(field.key)) {
                    ++i;
                    return true;
                }
                p_ += field.key.size() + 1;
                const unsigned bit = 1u << i;
                read = !(seen & bit) && take(':') && value(out.*field.member);
                seen |= bit;
                return false;
            });
            if (!read)
                return false;
            skipSpace();
            if (p_ == end_)
                return false;
            const char c = *p_++;
            if (c == '}')
                break;
            if (c != ',')
                return false;
        }
    }
    constexpr unsigned required = requiredFields<Record>();
    return (seen & required) == required;
}

inline bool DirectReader::keyHere(std::string_view key) const
{
    if (static_cast<std::size_t>(end_ - p_) <= key.size() || p_[key.size()] != '"')
        return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (p_[i] != key[i])
            return false;
    return true;
}

bool DirectReader::value(std::string& out)
{
    return take('"') && text(out);
}

bool DirectReader::value(std::optional<std::string>& out)
{
    if (null())
        return true;
    return take('"') && text(out.emplace());
}

template<class T> bool DirectReader::value(std::vector<T>& out)
{
    if (!take('['))
        return false;
    skipSpace();
    if (p_ < end_ && *p_ == ']') {
        ++p_;
        return true;
    }
    // Room for a few at once; a longer list grows as lists do.
    out.reserve(4);
    for (;;) {
        if (!record(emplaceBlank(out)))
            return false;
        skipSpace();
        if (p_ == end_)
            return false;
        const char c = *p_++;
        if (c == ']')
            return true;
        if (c != ',')
            return false;
    }
}

// A string's contents after its opening quote. One without escapes (the
// usual case) is checked as it is scanned and then built once, at its full
// length.
bool DirectReader::text(std::string& out)
{
    const char* start = p_;
    for (const char* q = start;;) {
        q = plainRun(q, end_);
        if (q == end_)
            return false;
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"') {
            buildInPlace(out, start, q);
            p_ = q + 1;
            return true;
        }
        if (c == '\\')
            return escaped(start, q, out);
        if (c < 0x20)
            return false;
        const std::size_t n = characterLength(q, end_);
        if (!n)
            return false;
        q += n;
    }
}

// The rest of a string from its first escape at `q`: the simple escapes and
// \u with four hex digits, a surrogate only as a whole pair.
bool DirectReader::escaped(const char* start, const char* q, std::string& out)
{
    out.assign(start, static_cast<std::size_t>(q - start));
    for (;;) {
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"') {
            p_ = q + 1;
            return true;
        }
        if (c == '\\') {
            if (end_ - q < 2)
                return false;
            const char kind = q[1];
            q += 2;
            switch (kind) {
            case '"':
            case '\\':
            case '/':
                out += kind;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned code;
                if (!hex4(q, end_, code))
                    return false;
                q += 4;
                if (code >= 0xDC00 && code <= 0xDFFF)
                    return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    unsigned low;
                    if (end_ - q < 2 || q[0] != '\\' || q[1] != 'u' || !hex4(q + 2, end_, low) ||
                        low < 0xDC00 || low > 0xDFFF)
                        return false;
                    q += 6;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
        } else if (c < 0x20) {
            return false;
        } else {
            const std::size_t n = characterLength(q, end_);
            if (!n)
                return false;
            out.append(q, n);
            q += n;
        }
        const char* run = q;
        q = plainRun(q, end_);
        out.append(run, static_cast<std::size_t>(q - run));
        if (q == end_)
            return false;
    }
}

std::optional<IslandAttributes::ContentState> readDirectly(std::string_view bytes)
{
    DirectReader reader(bytes);
    std::optional<IslandAttributes::ContentState> state;
    if (!reader.contentState(state) || !reader.finished())
        return std::nullopt;
    return state;
}

std::optional<IslandAttributes::ContentState> readParsed(std::string_view bytes)
{
    const auto document = platform::JsonDocument::parse(bytes);
    if (!document)
        return std::nullopt;
    auto read = IslandAttributes::ContentState::read(document->root());
    if (!read)
        return std::nullopt;
    return std::move(read).value();
}

std::optional<IslandAttributes::ContentState> decodeContentState(std::string_view bytes)
{
    if (auto state = readDirectly(bytes))
        return state;
    return readParsed(bytes);
}

} // namespace island
