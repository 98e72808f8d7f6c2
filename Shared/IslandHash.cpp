// The records' hash: seeded once per process, agreeing with their equality.
//
// A record's fields go, in table order, into one byte buffer that is then
// hashed with a single XXH3 call: a text as its canonical form followed by
// 0xFF (a byte that UTF-8 never uses, so that "ab", "c" and "a", "bc" differ),
// an optional text as 0 when absent or 1 and the text, a list as its length
// (unsigned, 64 bits) and then its elements. Equal texts have one canonical
// form, so equal records feed equal bytes.

#include "Shared/IslandAttributes.h"
#include "Shared/IslandFields.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#if defined(__x86_64__) && __has_include(<xxh_x86dispatch.h>)
#include <xxh_x86dispatch.h>
#define TIDEWATCH_XXH3_WITH_SECRET XXH3_64bits_withSecret_dispatch
#else
#define TIDEWATCH_XXH3_WITH_SECRET XXH3_64bits_withSecret
#endif

#include <array>
#include <cstdint>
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

class Feed {
public:
    explicit Feed(TextBuffer& buffer)
        : buffer_(buffer)
    {
    }

    template<class Record> void record(const Record& r)
    {
        island::forEachField<Record>([&](const auto& field) { value(r.*field.member); });
    }

private:
    void value(const std::string& text)
    {
        appendCanonical(text, buffer_);
        buffer_.push('\xFF');
    }

    void value(const std::optional<std::string>& text)
    {
        if (!text) {
            buffer_.push('\0');
            return;
        }
        buffer_.push('\1');
        value(*text);
    }

    template<class T> void value(const std::vector<T>& list)
    {
        const std::uint64_t count = list.size();
        buffer_.append(&count, sizeof count);
        for (const auto& element : list)
            record(element);
    }

    TextBuffer& buffer_;
};

template<class Record> std::size_t hashOf(const Record& r)
{
    // Reused, so that hashing allocates only while records grow.
    thread_local TextBuffer buffer;
    buffer.clear();
    Feed(buffer).record(r);
    return static_cast<std::size_t>(TIDEWATCH_XXH3_WITH_SECRET(
        buffer.view().data(), buffer.view().size(), processSecret(), XXH3_SECRET_DEFAULT_SIZE));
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
