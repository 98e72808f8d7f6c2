/*
 * Decodes the state document in two stages, a strict read straight from the bytes and then a full
 * JSON parse, and decides what the result asks of the helper. The first stage can only accept;
 * whatever it declines goes to the second, which alone rejects a document and explains why. An
 * explanation carries a text position where parsing stopped, or a key path where the JSON was
 * sound but its content was not.
 */
#include "Helper/IslandFile.h"

#include "Foundation/JsonDocument.h"
#include "Shared/DirectReader.h"

#include <boost/json/parser.hpp>

#include <algorithm>
#include <string>

namespace json = boost::json;

std::optional<IslandFile> IslandFile::decode(std::string_view bytes, IslandFileError* why)
{
    if (auto file = decodeDirectly(bytes))
        return file;
    // Only a rejection writes to `why`; after a success it holds whatever the caller left there.
    return decodeParsed(bytes, why);
}

std::optional<IslandFile> IslandFile::decodeDirectly(std::string_view bytes)
{
    island::DirectReader reader(bytes);
    if (!reader.beginObject())
        return std::nullopt;
    std::optional<bool> show;
    std::optional<IslandAttributes::ContentState> state;
    // Kept apart from `state`, which stays empty after a null: without it, a second "state"
    // following a null one would pass as the first. Repeated and unknown keys both end in the last
    // branch, which leaves the document to the parser.
    bool sawState = false;
    for (;;) {
        std::string_view key;
        bool last;
        if (!reader.nextKey(key, last))
            return std::nullopt;
        if (last)
            break;
        if (key == "show" && !show) {
            if (!reader.boolean(show.emplace()))
                return std::nullopt;
        } else if (key == "state" && !sawState) {
            sawState = true;
            if (!reader.null() && !reader.contentState(state))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!show || !reader.finished())
        return std::nullopt;
    return IslandFile {*show, std::move(state)};
}

namespace {

// Where the text at `offset` is, as an editor counts it: lines from 1,
// columns from 1 in characters (a UTF-8 sequence is one).
void locate(std::string_view bytes, std::size_t offset, IslandFileError& why)
{
    // Keeps the loops below inside `bytes`.
    offset = std::min(offset, bytes.size());
    const std::size_t lineStart = [&] {
        const auto newline = bytes.substr(0, offset).rfind('\n');
        return newline == std::string_view::npos ? 0 : newline + 1;
    }();
    std::size_t line = 1;
    for (std::size_t i = 0; i < lineStart; ++i)
        line += bytes[i] == '\n';
    std::size_t column = 1;
    for (std::size_t i = lineStart; i < offset; ++i)
        column += (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80;
    why.line = line;
    why.column = column;
}

// Why `bytes`, which the document parser refused, are no JSON. The parser
// says only that; a second parse with the same limits finds where.
void explainNotJson(std::string_view bytes, IslandFileError& why)
{
    // Clears what an earlier failure left, since the blank case below returns without setting a
    // position.
    why = {};
    if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        why.problem = bytes.empty() ? "empty, not JSON" : "only white space, not JSON";
        return;
    }
    json::parse_options options;
    options.max_depth = platform::JsonDocument::maxDepth;
    json::parser parser(json::storage_ptr(), options);
    boost::system::error_code ec;
    // The count of bytes consumed before the error is the offset to report. This call expects the
    // whole document at once, so text that is cut short fails as incomplete.
    const std::size_t offset = parser.write(bytes.data(), bytes.size(), ec);
    locate(bytes, offset, why);
    why.problem = "not JSON";
    if (ec == json::error::incomplete)
        why.problem += " (it ends before the document does)";
    else if (ec == json::error::extra_data)
        why.problem += " (something follows the document)";
    else if (ec == json::error::too_deep)
        why.problem += " (nested too deeply)";
    else if (offset < bytes.size() && static_cast<unsigned char>(bytes[offset]) >= 0x80)
        why.problem += " (not UTF-8 text)";
}

// Takes a null `why`, so callers need not test it. The position stays empty because the text did
// parse, which makes `describe` name the key instead.
void explain(const ReadError& error, IslandFileError* why)
{
    if (why)
        *why = IslandFileError {error.key, std::nullopt, std::nullopt, error.problem()};
}

} // namespace

std::string IslandFileError::describe() const
{
    if (line && column)
        return "line " + std::to_string(*line) + ", column " + std::to_string(*column) + ": " + problem;
    return (at.empty() ? "the document" : at) + ": " + problem;
}

std::optional<IslandFile> IslandFile::decodeParsed(std::string_view bytes, IslandFileError* why)
{
    using Wanted = ReadError::Wanted;
    const auto document = platform::JsonDocument::parse(bytes);
    if (!document) {
        if (why)
            explainNotJson(bytes, *why);
        return std::nullopt;
    }
    const json::object* root = document->root().if_object();
    if (!root) {
        explain({ReadError::Kind::wrongType, "", Wanted::object, document->root().kind()}, why);
        return std::nullopt;
    }

    const json::value* show = root->if_contains("show");
    if (!show || !show->is_bool()) {
        using Kind = ReadError::Kind;
        // `{}` is a missing key, `{"show":null}` a missing value and `{"show":1}` a wrong type.
        // With no value to ask, the missing key reports its kind as null.
        const Kind kind = !show ? Kind::missingKey : show->is_null() ? Kind::missingValue : Kind::wrongType;
        explain({kind, "show", Wanted::boolean, show ? show->kind() : json::kind::null}, why);
        return std::nullopt;
    }

    std::optional<IslandAttributes::ContentState> state;
    // A missing "state" and a null one both skip this block and leave `state` empty, which is no
    // error.
    if (const json::value* value = root->if_contains("state"); value && !value->is_null()) {
        auto read = IslandAttributes::ContentState::read(*value, "state");
        if (!read) {
            // The state itself may also be null, which the content state's
            // own reader does not know.
            ReadError error = read.error();
            if (error.key == "state")
                error.wanted = Wanted::objectOrNull;
            explain(error, why);
            return std::nullopt;
        }
        state = std::move(read).value();
    }
    return IslandFile {show->get_bool(), std::move(state)};
}

json::value IslandFile::write() const
{
    json::object out;
    out["show"] = show;
    if (state)
        out["state"] = state->write();
    return out;
}

FileRequest whatFileAsks(
    const std::optional<IslandFile>& document, const std::optional<IslandAttributes::ContentState>& shown)
{
    // Tested before anything else, so that a broken document leaves the activity as it is rather
    // than taking it down.
    if (!document)
        return FileRequest::nothing;
    if (!document->show)
        return FileRequest::hide;
    if (!document->state)
        return FileRequest::hide;
    // An empty `shown` never matches, so the first state after a start or a hide is always asked
    // for.
    if (shown && *shown == *document->state)
        return FileRequest::nothing;
    return FileRequest::show;
}
