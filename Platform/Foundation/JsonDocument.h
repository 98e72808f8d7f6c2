#pragma once
// Parsing a whole JSON document from bytes, in place of Foundation's JSON
// decoder.
//
// Documents come from outside (the state file, the service's store, the
// extension's standard input), so the parser is strict: the bytes must be
// valid UTF-8, escapes must not produce lone surrogates, and there is exactly
// one value with nothing but white space around it.
//
// The value lives in a monotonic arena. Freeing such a value does not walk
// it, so even a very deeply nested document is released in constant stack
// space; the parser itself bounds nesting at `maxDepth`.

#include "Foundation/Result.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One document that owns its value.
class JsonDocument {
public:
    // Deep enough for any document a person or program writes on purpose,
    // and shallow enough that the parser's recursion stays well inside a
    // thread's stack even under AddressSanitizer.
    static constexpr std::size_t maxDepth = 4096;

    // The parsed document, or why the bytes are not one (where the parser
    // stopped and what it met there).
    static Result<JsonDocument> parse(std::string_view bytes);

    // Valid while the document lives. A value kept beyond it must be copied
    // into other storage: `boost::json::value(doc.root(), boost::json::storage_ptr())`
    // (a plain copy shares the document's arena).
    const boost::json::value& root() const { return *value_; }

private:
    JsonDocument() = default;
    std::unique_ptr<boost::json::monotonic_resource> arena_;
    std::unique_ptr<boost::json::value> value_;
};

// A parser for one document after another, as a reader of the same file
// again and again uses it: its arena starts in a buffer it keeps, and its
// parse stack is kept too, so a document no larger than `arenaBytes` as a
// value parses without touching the heap. Same rules as JsonDocument.
class JsonParser {
public:
    static constexpr std::size_t arenaBytes = 16 * 1024;

    JsonParser();
    JsonParser(const JsonParser&) = delete;
    JsonParser& operator=(const JsonParser&) = delete;

    // The parsed value, valid until the next parse or the parser's end; or
    // null with `error` describing why not.
    const boost::json::value* parse(std::string_view bytes, std::string* error = nullptr);

private:
    std::unique_ptr<unsigned char[]> buffer_;
    boost::json::monotonic_resource arena_;
    boost::json::parser parser_;
    std::optional<boost::json::value> value_;
};

} // namespace platform
