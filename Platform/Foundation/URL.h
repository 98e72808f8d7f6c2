#pragma once
// A URL parsed from a string, in place of Foundation's `URL(string:)`.
//
// A string is a URL when it matches the URI-reference grammar (an absolute
// URI such as "https://example.com/a?b#c", or a relative reference such as
// "docs/readme" or "#top"). The empty string is not a URL, and neither is
// anything that breaks the grammar (a space, a bare "%", a "[" outside a
// host). Nothing is normalised: the URL's string form is the string given.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class URL {
public:
    // The URL of `string`, or none when it is empty or does not parse.
    static std::optional<URL> fromString(std::string_view string);

    // The string the URL was made of, unchanged.
    const std::string& absoluteString() const { return string_; }

    bool operator==(const URL&) const = default;

private:
    explicit URL(std::string string)
        : string_(std::move(string))
    {
    }
    std::string string_;
};

} // namespace platform
