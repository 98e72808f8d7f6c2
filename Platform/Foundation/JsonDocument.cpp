#include "Foundation/JsonDocument.h"

namespace json = boost::json;

namespace platform {

namespace {

json::parse_options strictOptions()
{
    json::parse_options options;
    options.max_depth = JsonDocument::maxDepth;
    options.allow_comments = false;
    options.allow_trailing_commas = false;
    options.allow_invalid_utf8 = false;
    return options;
}

// One complete text: anything after the value, or a value cut short, is an
// error.
bool parseWhole(json::parser& parser, std::string_view bytes, std::string* error)
{
    boost::system::error_code ec;
    parser.write(bytes.data(), bytes.size(), ec);
    if (ec) {
        if (error)
            *error = ec.message();
        return false;
    }
    return true;
}

} // namespace

Result<JsonDocument> JsonDocument::parse(std::string_view bytes)
{
    JsonDocument document;
    document.arena_ = std::make_unique<json::monotonic_resource>();
    json::parser parser(json::storage_ptr(), strictOptions());
    parser.reset(json::storage_ptr(document.arena_.get()));
    if (std::string error; !parseWhole(parser, bytes, &error))
        return Error {std::move(error)};
    document.value_ = std::make_unique<json::value>(parser.release());
    return document;
}

JsonParser::JsonParser()
    : buffer_(std::make_unique<unsigned char[]>(arenaBytes))
    , arena_(buffer_.get(), arenaBytes)
    , parser_(json::storage_ptr(), strictOptions())
{
}

const json::value* JsonParser::parse(std::string_view bytes, std::string* error)
{
    // The last value lives in the arena and frees nothing of its own; the
    // arena then starts over at the front of its buffer.
    value_.reset();
    arena_.release();
    parser_.reset(json::storage_ptr(&arena_));
    if (!parseWhole(parser_, bytes, error)) {
        parser_.reset();
        return nullptr;
    }
    value_.emplace(parser_.release());
    return &*value_;
}

} // namespace platform
