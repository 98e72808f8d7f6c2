#include "Shared/IslandAttributes.h"

#include <boost/json/serialize.hpp>
#include <utf8proc.h>
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <cstdint>
#include <cstdlib>
#include <random>

// ---------------------------------------------------------------------------
// Text equality

namespace {

bool isAscii(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// Canonical decomposition into UTF-8, in `out`. False when the bytes are not
// valid UTF-8 (a text set in code may be anything; a text read from JSON is
// always valid). The code-point buffer is reused, so normalizing allocates
// only while texts grow.
bool decompose(std::string_view s, std::string& out)
{
    thread_local std::vector<utf8proc_int32_t> points;
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STABLE);
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    const auto length = static_cast<utf8proc_ssize_t>(s.size());
    if (points.size() < s.size() + 8)
        points.resize(s.size() + 8);
    auto n = utf8proc_decompose(
        bytes, length, points.data(), static_cast<utf8proc_ssize_t>(points.size()), options);
    if (n > static_cast<utf8proc_ssize_t>(points.size())) {
        points.resize(static_cast<std::size_t>(n));
        n = utf8proc_decompose(bytes, length, points.data(), n, options);
    }
    if (n < 0)
        return false;
    out.clear();
    utf8proc_uint8_t encoded[4];
    for (utf8proc_ssize_t i = 0; i < n; ++i) {
        auto k = utf8proc_encode_char(points[static_cast<std::size_t>(i)], encoded);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(k));
    }
    return true;
}

} // namespace

bool textEquals(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    if (isAscii(a) && isAscii(b))
        return false;
    thread_local std::string na, nb;
    if (!decompose(a, na) || !decompose(b, nb))
        return false;
    return na == nb;
}

namespace {

bool optionalEquals(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || textEquals(*a, *b);
}

template<class T> bool listEquals(const std::vector<T>& a, const std::vector<T>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

IslandAttributes::Line::Line(
    std::string symbol, std::string text, std::optional<std::string> tag, std::optional<std::string> url)
    : symbol(std::move(symbol))
    , text(std::move(text))
    , tag(std::move(tag))
    , url(std::move(url))
{
}

IslandAttributes::Action::Action(std::string title, std::string symbol, std::string url)
    : title(std::move(title))
    , symbol(std::move(symbol))
    , url(std::move(url))
{
}

IslandAttributes::ContentState::ContentState(std::string mode, std::string symbol,
    std::optional<std::string> appPath, std::string trail, std::string title, std::vector<Line> lines,
    std::string tint, std::vector<Action> actions, std::optional<std::string> url)
    : mode(std::move(mode))
    , symbol(std::move(symbol))
    , appPath(std::move(appPath))
    , trail(std::move(trail))
    , title(std::move(title))
    , lines(std::move(lines))
    , tint(std::move(tint))
    , actions(std::move(actions))
    , url(std::move(url))
{
}

IslandAttributes::IslandAttributes(std::string name)
    : name(std::move(name))
{
}

// ---------------------------------------------------------------------------
// Equality

bool IslandAttributes::Line::operator==(const Line& o) const
{
    return textEquals(symbol, o.symbol) && textEquals(text, o.text) && optionalEquals(tag, o.tag) &&
        optionalEquals(url, o.url);
}

bool IslandAttributes::Action::operator==(const Action& o) const
{
    return textEquals(title, o.title) && textEquals(symbol, o.symbol) && textEquals(url, o.url);
}

bool IslandAttributes::ContentState::operator==(const ContentState& o) const
{
    return textEquals(mode, o.mode) && textEquals(symbol, o.symbol) && optionalEquals(appPath, o.appPath) &&
        textEquals(trail, o.trail) && textEquals(title, o.title) && listEquals(lines, o.lines) &&
        textEquals(tint, o.tint) && listEquals(actions, o.actions) && optionalEquals(url, o.url);
}

// ---------------------------------------------------------------------------
// Reading

std::string_view toString(ReadError::Kind kind)
{
    switch (kind) {
    case ReadError::Kind::missingKey:
        return "missing key";
    case ReadError::Kind::missingValue:
        return "missing value";
    case ReadError::Kind::wrongType:
        return "wrong JSON type";
    }
    return "unknown failure";
}

std::string ReadError::describe() const
{
    std::string out(toString(kind));
    if (!key.empty()) {
        out += " at ";
        out += key;
    }
    return out;
}

namespace {

std::string joinKey(std::string_view at, std::string_view key)
{
    std::string out(at);
    if (!out.empty())
        out += '.';
    out += key;
    return out;
}

// Reads the fields of one object in table order. After the first failure
// every further call is skipped, so the failure reported is the first one.
class FieldReader {
public:
    FieldReader(const json::value& value, std::string_view at)
        : at_(at)
    {
        if (value.is_null())
            error_ = ReadError {ReadError::Kind::missingValue, std::string(at)};
        else if (!value.is_object())
            error_ = ReadError {ReadError::Kind::wrongType, std::string(at)};
        else
            object_ = &value.get_object();
    }

    std::string text(std::string_view key)
    {
        const json::value* v = find(key, false);
        if (!v)
            return {};
        if (v->is_null())
            return fail(ReadError::Kind::missingValue, key), std::string();
        if (!v->is_string())
            return fail(ReadError::Kind::wrongType, key), std::string();
        return std::string(v->get_string());
    }

    std::optional<std::string> optionalText(std::string_view key)
    {
        const json::value* v = find(key, true);
        if (!v || v->is_null())
            return std::nullopt;
        if (!v->is_string())
            return fail(ReadError::Kind::wrongType, key), std::nullopt;
        return std::string(v->get_string());
    }

    template<class T> std::vector<T> list(std::string_view key)
    {
        std::vector<T> out;
        const json::value* v = find(key, false);
        if (!v)
            return out;
        if (v->is_null())
            return fail(ReadError::Kind::missingValue, key), out;
        if (!v->is_array())
            return fail(ReadError::Kind::wrongType, key), out;
        const auto& array = v->get_array();
        out.reserve(array.size());
        const std::string base = joinKey(at_, key);
        for (std::size_t i = 0; i < array.size(); ++i) {
            auto element = T::read(array[i], base + "[" + std::to_string(i) + "]");
            if (!element) {
                error_ = element.error();
                return {};
            }
            out.push_back(std::move(element).value());
        }
        return out;
    }

    const std::optional<ReadError>& error() const { return error_; }

private:
    const json::value* find(std::string_view key, bool optional)
    {
        if (error_)
            return nullptr;
        const json::value* v = object_->if_contains(key);
        if (!v && !optional)
            fail(ReadError::Kind::missingKey, key);
        return v;
    }

    void fail(ReadError::Kind kind, std::string_view key) { error_ = ReadError {kind, joinKey(at_, key)}; }

    std::string_view at_;
    const json::object* object_ = nullptr;
    std::optional<ReadError> error_;
};

} // namespace

ReadResult<IslandAttributes::Line> IslandAttributes::Line::read(const json::value& value, std::string_view at)
{
    FieldReader r(value, at);
    auto symbol = r.text("symbol");
    auto text = r.text("text");
    auto tag = r.optionalText("tag");
    auto url = r.optionalText("url");
    if (r.error())
        return *r.error();
    return Line(std::move(symbol), std::move(text), std::move(tag), std::move(url));
}

ReadResult<IslandAttributes::Action> IslandAttributes::Action::read(
    const json::value& value, std::string_view at)
{
    FieldReader r(value, at);
    auto title = r.text("title");
    auto symbol = r.text("symbol");
    auto url = r.text("url");
    if (r.error())
        return *r.error();
    return Action(std::move(title), std::move(symbol), std::move(url));
}

ReadResult<IslandAttributes::ContentState> IslandAttributes::ContentState::read(
    const json::value& value, std::string_view at)
{
    FieldReader r(value, at);
    auto mode = r.text("mode");
    auto symbol = r.text("symbol");
    auto appPath = r.optionalText("appPath");
    auto trail = r.text("trail");
    auto title = r.text("title");
    auto lines = r.list<Line>("lines");
    auto tint = r.text("tint");
    auto actions = r.list<Action>("actions");
    auto url = r.optionalText("url");
    if (r.error())
        return *r.error();
    return ContentState(std::move(mode), std::move(symbol), std::move(appPath), std::move(trail),
        std::move(title), std::move(lines), std::move(tint), std::move(actions), std::move(url));
}

ReadResult<IslandAttributes> IslandAttributes::read(const json::value& value, std::string_view at)
{
    FieldReader r(value, at);
    auto name = r.text("name");
    if (r.error())
        return *r.error();
    return IslandAttributes(std::move(name));
}

// ---------------------------------------------------------------------------
// Writing

namespace {

void putOptional(json::object& o, std::string_view key, const std::optional<std::string>& v)
{
    if (v)
        o.emplace(key, *v);
}

template<class T> json::array writeList(const std::vector<T>& list)
{
    json::array out;
    out.reserve(list.size());
    for (const auto& element : list)
        out.push_back(element.write());
    return out;
}

} // namespace

json::value IslandAttributes::Line::write() const
{
    json::object o;
    o.emplace("symbol", symbol);
    o.emplace("text", text);
    putOptional(o, "tag", tag);
    putOptional(o, "url", url);
    return o;
}

json::value IslandAttributes::Action::write() const
{
    json::object o;
    o.emplace("title", title);
    o.emplace("symbol", symbol);
    o.emplace("url", url);
    return o;
}

json::value IslandAttributes::ContentState::write() const
{
    json::object o;
    o.emplace("mode", mode);
    o.emplace("symbol", symbol);
    putOptional(o, "appPath", appPath);
    o.emplace("trail", trail);
    o.emplace("title", title);
    o.emplace("lines", writeList(lines));
    o.emplace("tint", tint);
    o.emplace("actions", writeList(actions));
    putOptional(o, "url", url);
    return o;
}

json::value IslandAttributes::write() const
{
    json::object o;
    o.emplace("name", name);
    return o;
}

std::string toJsonText(const json::value& v)
{
    return json::serialize(v);
}

// ---------------------------------------------------------------------------
// Hash

namespace {

XXH64_hash_t processSeed()
{
    static const XXH64_hash_t seed = [] {
        std::random_device source;
        return (static_cast<XXH64_hash_t>(source()) << 32) ^ source();
    }();
    return seed;
}

// Feeds values to a seeded XXH3 stream. Texts go in decomposed form (ASCII
// as it is), so canonically equivalent texts feed the same bytes; each text
// ends with 0xFF, a byte that UTF-8 never uses, so that field boundaries
// count ("ab", "c" and "a", "bc" feed differently).
class Hasher {
public:
    Hasher()
    {
        XXH3_INITSTATE(&state_);
        XXH3_64bits_reset_withSeed(&state_, processSeed());
    }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void bytes(const void* p, std::size_t n) { XXH3_64bits_update(&state_, p, n); }

    void byte(std::uint8_t b) { bytes(&b, 1); }

    void text(std::string_view s)
    {
        thread_local std::string decomposed;
        if (!isAscii(s) && decompose(s, decomposed))
            bytes(decomposed.data(), decomposed.size());
        else
            bytes(s.data(), s.size());
        byte(0xFF);
    }

    void optionalText(const std::optional<std::string>& s)
    {
        if (!s) {
            byte(0);
            return;
        }
        byte(1);
        text(*s);
    }

    void count(std::size_t n)
    {
        const std::uint64_t v = n;
        bytes(&v, sizeof v);
    }

    void feed(const IslandAttributes::Line& l)
    {
        text(l.symbol);
        text(l.text);
        optionalText(l.tag);
        optionalText(l.url);
    }

    void feed(const IslandAttributes::Action& a)
    {
        text(a.title);
        text(a.symbol);
        text(a.url);
    }

    void feed(const IslandAttributes::ContentState& s)
    {
        text(s.mode);
        text(s.symbol);
        optionalText(s.appPath);
        text(s.trail);
        text(s.title);
        count(s.lines.size());
        for (const auto& l : s.lines)
            feed(l);
        text(s.tint);
        count(s.actions.size());
        for (const auto& a : s.actions)
            feed(a);
        optionalText(s.url);
    }

    std::size_t digest() const { return static_cast<std::size_t>(XXH3_64bits_digest(&state_)); }

private:
    XXH3_state_t state_; // on the stack: hashing allocates nothing
};

template<class T> std::size_t hashOf(const T& v)
{
    Hasher h;
    h.feed(v);
    return h.digest();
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
