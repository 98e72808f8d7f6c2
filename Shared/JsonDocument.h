#pragma once
// Parsing a whole JSON document from bytes.
//
// Documents come from outside (the state file, the service's store, the
// extension's standard input), so the parser is strict: the bytes must be
// valid UTF-8, escapes must not produce lone surrogates, and there is exactly
// one value with nothing but white space around it.
//
// The value lives in a monotonic arena owned by the document. Freeing such a
// value does not walk it, so even a very deeply nested document is released
// in constant stack space; the parser itself bounds nesting at `maxDepth`.

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace json = boost::json;

class JsonDocument {
public:
    // Deep enough for any document a person or program writes on purpose,
    // and shallow enough that the parser's recursion stays well inside a
    // thread's stack even under AddressSanitizer.
    static constexpr std::size_t maxDepth = 4096;

    // The parsed document, or none with `error` describing why not.
    static std::optional<JsonDocument> parse(std::string_view bytes, std::string* error = nullptr);

    // Valid while the document lives. A value kept beyond it must be copied
    // into other storage: `json::value(doc.root(), json::storage_ptr())`
    // (a plain copy shares the document's arena).
    const json::value& root() const { return *value_; }

private:
    JsonDocument() = default;
    std::unique_ptr<json::monotonic_resource> arena_;
    std::unique_ptr<json::value> value_;
};
