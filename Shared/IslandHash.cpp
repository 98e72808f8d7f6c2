// The records' hash: seeded once per process, agreeing with their equality.
//
// A record's texts go, in table order, one after the other into one byte
// buffer, each in its canonical form; before them go the words that tell
// them apart, in the same order: a text's length, an optional text's length
// or `absent` (a length no text has), a list's length before its elements.
// The whole is hashed with a single XXH3 call. Equal texts have one
// canonical form, so equal records feed equal bytes; the words make the
// bytes of distinct records differ even where their texts concatenate alike.
//
// Nearly every text is its own canonical form, and a concatenation of texts
// that passes the quick check as a whole is made of such texts only; so the
// texts are copied as they are, and checked once (not at all when no byte
// reaches `firstChangingByte`), and only a record that fails the check is
// fed again, text by text, in canonical form.

#include "Shared/IslandAttributes.h"
#include "Shared/IslandFields.h"
#include "Shared/TextEquality.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#if defined(__x86_64__) && __has_include(<xxh_x86dispatch.h>)
#include <xxh_x86dispatch.h>
#define TIDEWATCH_XXH3_WITH_SECRET XXH3_64bits_withSecret_dispatch
#else
#define TIDEWATCH_XXH3_WITH_SECRET XXH3_64bits_withSecret
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>

namespace {

// The hash's secret, derived once per process from a random seed. Deriving
// it for each call, as a seeded call over more than 240 bytes does, would
// cost as much as hashing a whole state.
const unsigned char* processSecret()
{
    static const auto secret = [] {
        std::random_device source;
        const XXH64_hash_t seed = (static_cast<XXH64_hash_t>(source()) << 32) ^ source();
        std::array<unsigned char, XXH3_SECRET_DEFAULT_SIZE> bytes;
        XXH3_generateSecret_fromSeed(bytes.data(), seed);
        return bytes;
    }();
    return secret.data();
}

// Whether any of the bytes seen is `firstChangingByte` or above; while none
// is, every text seen is its own canonical form.
class HighBytes {
public:
#if defined(__SSE2__)
    void see(__m128i block)
    {
        max_ = _mm_max_epu8(max_, block);
    }
#endif
    void see(std::uint64_t eight)
    {
        words_ |= atOrAbove(eight);
    }
    void see(std::uint32_t four)
    {
        words_ |= atOrAbove(four);
    }
    void see(unsigned char byte)
    {
        words_ |= byte >= firstChangingByte;
    }

    bool any() const
    {
#if defined(__SSE2__)
        const __m128i above = _mm_subs_epu8(max_, _mm_set1_epi8(static_cast<char>(firstChangingByte - 1)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(above, _mm_setzero_si128())) != 0xFFFF)
            return true;
#endif
        return words_ != 0;
    }

private:
    // Nonzero when a byte of the word is at or above the limit: its high bit
    // is set, and its low seven bits carry into it once raised by the limit's
    // distance from 0x100 (no carry crosses into the next byte).
    template<class Word> static Word atOrAbove(Word w)
    {
        constexpr Word ones = static_cast<Word>(~Word {0}) / 0xFF;
        constexpr Word low = ones * 0x7F, top = ones * 0x80, raise = ones * (0x100 - firstChangingByte);
        return w & ((w & low) + raise) & top;
    }

#if defined(__SSE2__)
    __m128i max_ = _mm_setzero_si128();
#endif
    std::uint64_t words_ = 0;
};

// Copies `n` bytes to `to`, writing nothing past them, and shows them to
// `seen`. A state's texts are short and many, so a call of memcpy for each
// would cost more than the hash itself; overlapping loads cover any length
// without reading past the text.
[[gnu::always_inline]] inline void copyText(char* to, const char* from, std::size_t n, HighBytes& seen)
{
    auto load8 = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    auto store8 = [](char* p, std::uint64_t w) { std::memcpy(p, &w, sizeof w); };
    if (n >= 16) {
#if defined(__SSE2__)
        for (std::size_t i = 0; i + 16 < n; i += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), block);
            seen.see(block);
        }
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16), last);
        seen.see(last);
        return;
#else
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            const std::uint64_t w = load8(from + i);
            store8(to + i, w);
            seen.see(w);
        }
        const std::uint64_t last = load8(from + n - 8);
        store8(to + n - 8, last);
        seen.see(last);
        return;
#endif
    }
    if (n >= 8) {
        const std::uint64_t a = load8(from), b = load8(from + n - 8);
        store8(to, a);
        store8(to + n - 8, b);
        seen.see(a);
        seen.see(b);
        return;
    }
    if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
        seen.see(a);
        seen.see(b);
        return;
    }
    if (n == 0)
        return;
    const auto a = static_cast<unsigned char>(from[0]), b = static_cast<unsigned char>(from[n / 2]),
               c = static_cast<unsigned char>(from[n - 1]);
    to[0] = static_cast<char>(a), to[n / 2] = static_cast<char>(b), to[n - 1] = static_cast<char>(c);
    seen.see(std::max({a, b, c}));
}

// Walks a record's fields in table order and hands the sink each text, and
// the words that frame them: an optional text's absence, a list's length.
template<class Sink> class Walk {
public:
    static constexpr std::uint32_t absent = 0xFFFFFFFF; // a length no text has

    explicit Walk(Sink& sink)
        : sink_(sink)
    {
    }

    template<class Record> void record(const Record& r)
    {
        island::forEachField<Record>([&](const auto& field) { value(r.*field.member); });
    }

private:
    void value(const std::string& text) { sink_.text(text); }

    void value(const std::optional<std::string>& text)
    {
        if (text)
            sink_.text(*text);
        else
            sink_.word(absent);
    }

    template<class T> void value(const std::vector<T>& list)
    {
        sink_.word(static_cast<std::uint32_t>(list.size()));
        for (const auto& element : list)
            record(element);
    }

    Sink& sink_;
};

constexpr std::size_t shortText = 16; // what one load copies, and the room it may write past the texts

// How many bytes of texts and how many words a record feeds as it is.
struct Measure {
    std::size_t bytes = 0;
    std::size_t words = 0;
    void text(const std::string& t) { bytes += t.size(), ++words; }
    void word(std::uint32_t) { ++words; }
};

// The texts as they are, and each text's length after it in the words,
// into room measured beforehand: texts from `texts`, words from `words`.
struct Copy {
    char* texts;
    char* words;
    HighBytes seen;

    void text(const std::string& t)
    {
        const std::size_t n = t.size();
#if defined(__SSE2__)
        // Most of a state's texts are short. A string's buffer holds at
        // least 16 bytes (its capacity and the terminator), so a short text
        // is copied with one load and one store, whatever its length: the
        // bytes past its end land where the next text goes (or in the room
        // left after the last), and are left out of what is seen.
        if (n <= shortText && t.capacity() + 1 >= shortText) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(texts), block);
            const __m128i inText = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(n)),
                _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
            seen.see(_mm_and_si128(block, inText));
        } else
#endif
            copyText(texts, t.data(), n, seen);
        texts += n;
        word(static_cast<std::uint32_t>(n));
    }
    void word(std::uint32_t w)
    {
        std::memcpy(words, &w, sizeof w);
        words += sizeof w;
    }
};

// The texts in canonical form, each followed in the words by the length of
// that form.
struct Canonical {
    TextBuffer& texts;
    TextBuffer& words;

    void text(const std::string& t)
    {
        const std::size_t before = texts.size();
        appendCanonical(t, texts);
        word(static_cast<std::uint32_t>(texts.size() - before));
    }
    void word(std::uint32_t w) { words.append(&w, sizeof w); }
};

// Reused, so that hashing allocates only while records grow.
struct Scratch {
    TextBuffer bytes;
    TextBuffer words; // for the canonical feed only
};

// The feed as it is, where nearly all the time goes: inlined whole, so that
// the copy's cursors and what it has seen stay in registers.
template<class Record> [[gnu::flatten]] Copy copyAll(const Record& r, char* texts, char* words)
{
    Copy copy {texts, words, {}};
    Walk(copy).record(r);
    return copy;
}

template<class Record> std::size_t hashOf(const Record& r)
{
    thread_local Scratch scratch;
    TextBuffer& bytes = scratch.bytes;
    Measure measure;
    Walk(measure).record(r);
    // The words go first: a short text's copy may write past its end, which
    // is then where a later text goes, or the room left after the last.
    const std::size_t wordBytes = measure.words * sizeof(std::uint32_t);
    const std::size_t size = wordBytes + measure.bytes;
    bytes.clear();
    char* const begin = bytes.tail(size + shortText);
    const Copy copy = copyAll(r, begin + wordBytes, begin);
    bytes.commit(size);
    TextBuffer* fed = &bytes;
    if (copy.seen.any() && !keepsItsForm(std::string_view(begin + wordBytes, measure.bytes))) {
        bytes.clear();
        scratch.words.clear();
        Canonical canonical {bytes, scratch.words};
        Walk(canonical).record(r);
        scratch.words.append(bytes.view().data(), bytes.size());
        fed = &scratch.words;
    }
    const auto view = fed->view();
    return static_cast<std::size_t>(
        TIDEWATCH_XXH3_WITH_SECRET(view.data(), view.size(), processSecret(), XXH3_SECRET_DEFAULT_SIZE));
}

} // namespace

std::size_t hashValue(const IslandAttributes::Line& v)
{
    return hashOf(v);
}

std::size_t hashValue(const IslandAttributes::Action& v)
{
    return hashOf(v);
}

std::size_t hashValue(const IslandAttributes::ContentState& v)
{
    return hashOf(v);
}
