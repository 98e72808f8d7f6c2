#pragma once
// The one writer of JSON text, in its shortest form: no blanks, object keys
// in the order they are given, numbers in their shortest round-trip form
// (6 rather than 6.0 or 6E0, 0.15 rather than 1.5E-1, 17.6 rather than
// 1.7600000000000001E1). Every JSON text this project writes for a file, a
// store, a process or a person goes through it, so that one value always has
// one text.
//
// Two ways in. `jsonText(value)` writes a parsed or built Boost.JSON value.
// `JsonWriter` streams straight into a string, for writers that walk their
// own data (a view tree, say) and have no use for an intermediate value:
//
//     std::string out;
//     JsonWriter w(out);
//     w.beginObject().key("kind").string("Text").key("lines").number(1).endObject();
//     // out == R"({"kind":"Text","lines":1})"
//
// The writer places the commas and colons; the caller's part is a
// well-formed sequence of calls (a key before each value of an object, each
// begin closed by its end). It checks nothing about that sequence.
//
// Strings: `"` and `\` are escaped, control characters as \b, \f, \n, \r, \t
// or \u00XX; everything else, non-ASCII included, is written as it is (the
// bytes are expected to be UTF-8 already, as Boost.JSON's strings are).
// Numbers: a double that is not finite has no JSON form and is written as
// null; a whole double is written without a fraction (2.0 as 2, 1e21 as
// 1e+21, the exponent form being the shorter one there).

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class JsonWriter {
public:
    // Appends to `out`, which must outlive the writer.
    explicit JsonWriter(std::string& out)
        : out_(out)
    {
    }

    JsonWriter& beginObject() { return open('{'); }
    JsonWriter& endObject() { return close('}'); }
    JsonWriter& beginArray() { return open('['); }
    JsonWriter& endArray() { return close(']'); }
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& number(double value);
    JsonWriter& number(std::int64_t value);
    JsonWriter& number(std::uint64_t value);
    JsonWriter& number(int value) { return number(static_cast<std::int64_t>(value)); }
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    // A whole Boost.JSON value, as `jsonText` writes it.
    JsonWriter& value(const boost::json::value& value);
    JsonWriter& value(const boost::json::object& object);
    JsonWriter& value(const boost::json::array& array);

private:
    void separate()
    {
        if (needsComma_)
            out_ += ',';
    }
    JsonWriter& open(char bracket);
    JsonWriter& close(char bracket);
    void quoted(std::string_view text);

    std::string& out_;
    bool needsComma_ = false;
};

// The shortest JSON text of `value`.
std::string jsonText(const boost::json::value& value);

} // namespace platform
