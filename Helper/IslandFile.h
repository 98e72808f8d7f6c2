#pragma once
// The state document that the parent application writes: {"show": bool,
// "state": ContentState or null or missing}.

#include "Shared/IslandAttributes.h"

#include <optional>
#include <string_view>

struct IslandFile {
    bool show;
    std::optional<IslandAttributes::ContentState> state;

    // The document in `bytes`, or none when it is not a valid one: not
    // well-formed JSON, not an object, "show" missing or not a boolean, or a
    // "state" that is neither null nor a valid content state. Nothing of an
    // invalid document is used.
    static std::optional<IslandFile> decode(std::string_view bytes);

    // The two ways `decode` goes. Straight from the bytes, for a document of
    // "show" and "state" alone that the direct reader is sure of, and none
    // for any other (which says nothing about it); and through a parsed JSON
    // value, which decides every document. They agree on every document that
    // the first decodes.
    static std::optional<IslandFile> decodeDirectly(std::string_view bytes);
    static std::optional<IslandFile> decodeParsed(std::string_view bytes);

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
