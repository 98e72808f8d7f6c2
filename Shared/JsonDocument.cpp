/*
 * Parses the bytes in one call into a value allocated from an arena the returned document owns; a
 * syntax error gives an empty result.
 */
#include "Shared/JsonDocument.h"

#include <boost/json/parser.hpp>

std::optional<JsonDocument> JsonDocument::parse(std::string_view bytes, std::string* error)
{
    json::parse_options options;
    options.max_depth = maxDepth;
    options.allow_comments = false;
    options.allow_trailing_commas = false;
    options.allow_invalid_utf8 = false;

    JsonDocument document;
    document.arena_ = std::make_unique<json::monotonic_resource>();
    json::parser parser(json::storage_ptr(), options);
    // The parser's temporary storage stays on the default resource; the value alone goes to the
    // arena. This pointer does not own the arena, so `document` is declared before the parser and
    // outlives it.
    parser.reset(json::storage_ptr(document.arena_.get()));

    boost::system::error_code ec;
    // One complete text: anything after the value, or a value cut short,
    // is an error.
    parser.write(bytes.data(), bytes.size(), ec);
    if (ec) {
        if (error)
            *error = ec.message();
        return std::nullopt;
    }
    document.value_ = std::make_unique<json::value>(parser.release());
    return document;
}
