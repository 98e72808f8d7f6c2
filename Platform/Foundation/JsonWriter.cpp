/*
 * Appends JSON text to the caller's string as the calls arrive, remembering between them only
 * whether a comma is due. Values, keys and opening brackets first write that comma through
 * separate(); a finished value or closing bracket makes the next one due, while a key or opening
 * bracket clears it. Boost.JSON trees are walked recursively through these same calls, so streamed
 * and tree output agree.
 */
#include "Foundation/JsonWriter.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

// For each byte: 0 when it is written as it is, else the letter of its short
// escape, or 'u' for the \u00XX form.
constexpr std::array<char, 256> escapes = [] {
    std::array<char, 256> table {};
    // Every control character gets the long form first; the short escapes below then overwrite
    // five of them, so this order matters. Bytes from 0x80 up stay 0, which lets UTF-8 sequences
    // through untouched.
    for (int c = 0; c < 0x20; ++c)
        table[c] = 'u';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

// Given no format or precision, to_chars picks the shortest text that reads back as the same
// value, and it ignores the locale.
template<class T> void appendNumber(std::string& out, T value)
{
    std::array<char, 32> buffer;
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    // 32 characters hold the longest shortest form of a double or a 64-bit
    // integer, so to_chars cannot run out of room.
    (void)error;
    out.append(buffer.data(), end);
}

} // namespace

void JsonWriter::quoted(std::string_view text)
{
    // The clean prefix is copied in one block and only the rest goes byte by byte. For ab"c the
    // prefix is 2 bytes, so the string grows by 3, opening quote included.
    std::size_t clean = 0; // the bytes before the first that needs an escape
    while (clean < text.size() && !escapes[static_cast<unsigned char>(text[clean])])
        ++clean;
    const std::size_t at = out_.size();
    out_.resize(at + clean + 1);
    out_[at] = '"';
    std::memcpy(out_.data() + at + 1, text.data(), clean);
    for (std::size_t i = clean; i < text.size(); ++i) {
        const char escape = escapes[static_cast<unsigned char>(text[i])];
        if (!escape) {
            out_ += text[i];
            continue;
        }
        out_ += '\\';
        if (escape != 'u') {
            out_ += escape;
            continue;
        }
        static constexpr char hex[] = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(text[i]);
        out_ += "u00";
        out_ += hex[byte >> 4];
        out_ += hex[byte & 0xF];
    }
    out_ += '"';
}

JsonWriter& JsonWriter::open(char bracket)
{
    separate();
    out_ += bracket;
    needsComma_ = false;
    return *this;
}

JsonWriter& JsonWriter::close(char bracket)
{
    // No separate() here, or [1] would end in a trailing comma. The closed container then counts
    // as a value of its parent, as in [[],1].
    out_ += bracket;
    needsComma_ = true;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name)
{
    separate();
    quoted(name);
    out_ += ':';
    needsComma_ = false;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text)
{
    separate();
    quoted(text);
    needsComma_ = true;
    return *this;
}

JsonWriter& JsonWriter::number(double value)
{
    separate();
    // For infinities and NaN to_chars would write inf or nan, which JSON does not allow.
    if (std::isfinite(value))
        appendNumber(out_, value);
    else
        out_ += "null";
    needsComma_ = true;
    return *this;
}

JsonWriter& JsonWriter::number(std::int64_t value)
{
    separate();
    appendNumber(out_, value);
    needsComma_ = true;
    return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t value)
{
    separate();
    appendNumber(out_, value);
    needsComma_ = true;
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value)
{
    separate();
    out_ += value ? "true" : "false";
    needsComma_ = true;
    return *this;
}

JsonWriter& JsonWriter::null()
{
    separate();
    out_ += "null";
    needsComma_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(const boost::json::value& v)
{
    // Integers keep their own overloads: through double, those beyond 2^53 could lose digits.
    switch (v.kind()) {
    case boost::json::kind::null:
        return null();
    case boost::json::kind::bool_:
        return boolean(v.get_bool());
    case boost::json::kind::int64:
        return number(v.get_int64());
    case boost::json::kind::uint64:
        return number(v.get_uint64());
    case boost::json::kind::double_:
        return number(v.get_double());
    case boost::json::kind::string:
        return string(v.get_string());
    case boost::json::kind::array:
        return value(v.get_array());
    case boost::json::kind::object:
        return value(v.get_object());
    }
    return *this;
}

JsonWriter& JsonWriter::value(const boost::json::object& object)
{
    // Each level of nesting takes further stack frames, so the depth of the value bounds the
    // recursion.
    beginObject();
    for (const auto& [name, element] : object) {
        key(name);
        value(element);
    }
    return endObject();
}

JsonWriter& JsonWriter::value(const boost::json::array& array)
{
    beginArray();
    for (const auto& element : array)
        value(element);
    return endArray();
}

std::string jsonText(const boost::json::value& value)
{
    std::string out;
    JsonWriter(out).value(value);
    return out;
}

} // namespace platform
