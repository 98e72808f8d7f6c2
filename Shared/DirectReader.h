#pragma once
// Reading the model's records straight from JSON text, in one pass over the
// bytes, without building a JSON value first.
//
// The direct reader is a fast path, not a second definition of the format:
// it takes only documents it is sure of and declines everything else, and the
// caller then parses the bytes and reads the value as before. Whatever it
// takes, it reads exactly as parsing and reading would; whatever is unusual
// (a syntax error, a key it does not know, a key given twice, a field of the
// wrong type or missing, a number, an escape that makes no whole character,
// bytes that are no UTF-8) it declines, so every failure and every edge case
// keeps the verdict and the message of the full reader.

#include "Shared/IslandAttributes.h"

#include <optional>
#include <string>
#include <string_view>

namespace island {

class DirectReader {
public:
    explicit DirectReader(std::string_view bytes)
        : p_(bytes.data())
        , end_(bytes.data() + bytes.size())
    {
    }

    // Each step is false when the reader is not sure; the reader is then of
    // no further use.

    // An object's opening brace.
    bool beginObject();
    // The next member's key of the object just begun, or `last` when the
    // object ends there. Keys are plain ASCII without escapes.
    bool nextKey(std::string_view& key, bool& last);
    // The member's value: true or false; a content state (an object).
    bool boolean(bool& out);
    bool contentState(std::optional<IslandAttributes::ContentState>& out);
    // Takes a null value and says so; anything else is left for the next
    // step.
    bool null();
    // Nothing but white space is left.
    bool finished();

private:
    template<class Record> bool record(Record& out);
    bool value(std::string& out);
    bool value(std::optional<std::string>& out);
    template<class T> bool value(std::vector<T>& out);
    bool text(std::string& out);
    bool escaped(const char* start, const char* at, std::string& out);
    bool literal(std::string_view word);
    bool keyHere(std::string_view key) const;
    bool take(char c);
    void skipSpace();

    const char* p_;
    const char* end_;
    bool first_ = true;
};

// The content state that is the whole of `bytes`, when the direct reader is
// sure of it; none when it is not (which says nothing about the document).
std::optional<IslandAttributes::ContentState> readDirectly(std::string_view bytes);

// The content state that is the whole of `bytes`, parsed and then read as a
// JSON value: the full reader, which decides every document; none when the
// bytes are no JSON or do not read as a content state.
std::optional<IslandAttributes::ContentState> readParsed(std::string_view bytes);

// The content state that is the whole of `bytes`: read directly where
// possible, otherwise parsed and read as a JSON value; none when the bytes
// are no JSON or do not read as a content state.
std::optional<IslandAttributes::ContentState> decodeContentState(std::string_view bytes);

} // namespace island
