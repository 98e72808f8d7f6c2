#pragma once
// The state document that the parent application writes: {"show": bool,
// "state": ContentState or null or missing}.

#include "Shared/IslandAttributes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Why bytes are not a valid state document, for the person who wrote them:
// where (a key path, or a line and column where the text stops being JSON)
// and what is wrong there, in plain words.
struct IslandFileError {
    // The key path of the value that failed ("state.actions[1].url"), empty
    // when the document as a whole did.
    std::string at;
    // Where the JSON text fails, counted from 1 (the column in characters);
    // none when the text is JSON and its content is wrong.
    std::optional<std::size_t> line;
    std::optional<std::size_t> column;
    // "missing", "a text is needed here, found null", "not JSON".
    std::string problem;

    // The one line: "state.trail: missing", "line 3, column 14: not JSON",
    // "the document: empty, not JSON".
    std::string describe() const;
};

struct IslandFile {
    bool show;
    std::optional<IslandAttributes::ContentState> state;

    // The document in `bytes`, or none when it is not a valid one: not
    // well-formed JSON, not an object, "show" missing or not a boolean, or a
    // "state" that is neither null nor a valid content state. Nothing of an
    // invalid document is used. With `why`, the first failure is put there;
    // asking for it changes nothing about what is accepted.
    static std::optional<IslandFile> decode(std::string_view bytes, IslandFileError* why = nullptr);

    // The two ways `decode` goes. Straight from the bytes, for a document of
    // "show" and "state" alone that the direct reader is sure of, and none
    // for any other (which says nothing about it); and through a parsed JSON
    // value, which decides every document. They agree on every document that
    // the first decodes.
    static std::optional<IslandFile> decodeDirectly(std::string_view bytes);
    static std::optional<IslandFile> decodeParsed(std::string_view bytes, IslandFileError* why = nullptr);

    // "show" always; "state" only when there is one, never as null.
    boost::json::value write() const;
};

// What a read of the state file asks the helper to do, given the document
// (none when invalid) and the content last handed to the presenter.
enum class FileRequest {
    nothing, // invalid, or the content is what was shown last
    hide, // "show" false, or no state to show
    show, // a content state that differs from the one shown last
};

FileRequest whatFileAsks(
    const std::optional<IslandFile>& document, const std::optional<IslandAttributes::ContentState>& shown);
