#pragma once
// The activity model: the records that describe one Live Activity, their
// JSON form, and the equality and hash of the content records.
//
// Both the helper and the widget extension compile this one definition, so
// the two sides of the Live Activity service always agree on names, field
// order, keys and the rules for reading and writing.
//
// Texts are kept exactly as read. Two texts are equal when they are
// canonically equivalent Unicode (a precomposed letter equals the letter
// followed by its combining accent); everything else compares exactly.

#include "Shared/TextEquality.h"

#include <boost/json/value.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Reading takes the path of the value being read (`at`, empty for a document's
// root, "state" for the value of a document's "state"), so that a failure
// names where it happened in the whole document.
//
// Why a JSON value did not read as a record: the first failure met, with the
// key at which it happened ("lines[2].symbol" for a field of a nested record;
// empty for the value as a whole).
//
// It also keeps what was wanted there and what the reader found, so that a
// person can be told in plain words what to change ("a text is needed here,
// found null"). Two failures are the same failure when their kind and key
// are; the words follow from those and the document.
struct ReadError {
    enum class Kind { missingKey, missingValue, wrongType };
    // What a value must be where it failed.
    enum class Wanted { text, optionalText, list, object, objectOrNull, boolean };
    Kind kind;
    std::string key;
    Wanted wanted = Wanted::object;
    boost::json::kind found = boost::json::kind::null; // for missingValue and wrongType

    // "missing value at lines[2].url": the kind and the key, terse.
    std::string describe() const;
    // "missing", or "a text is needed here, found null".
    std::string problem() const;
    // "state.lines[2].url: a text is needed here, found null"; the problem
    // alone when the value as a whole failed.
    std::string explain() const;
    bool operator==(const ReadError& o) const { return kind == o.kind && key == o.key; }
};

std::string_view toString(ReadError::Kind);

// A record read from JSON, or the first failure.
template<class T> class ReadResult {
public:
    ReadResult(T value)
        : v_(std::move(value))
    {
    }
    ReadResult(ReadError error)
        : v_(std::move(error))
    {
    }

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const ReadError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, ReadError> v_;
};

struct IslandAttributes {
    // The service files activities under this type name.
    static constexpr std::string_view activityTypeName = "IslandAttributes";

    struct Line {
        std::string symbol;
        std::string text;
        std::optional<std::string> tag;
        std::optional<std::string> url;

        Line(std::string symbol, std::string text, std::optional<std::string> tag,
            std::optional<std::string> url);

        static ReadResult<Line> read(const boost::json::value&, std::string_view at = {});
        boost::json::value write() const;
        bool operator==(const Line&) const;
    };

    struct Action {
        std::string title;
        std::string symbol;
        std::string url;

        Action(std::string title, std::string symbol, std::string url);

        static ReadResult<Action> read(const boost::json::value&, std::string_view at = {});
        boost::json::value write() const;
        bool operator==(const Action&) const;
    };

    struct ContentState {
        std::string mode;
        std::string symbol;
        std::optional<std::string> appPath;
        std::string trail;
        std::string title;
        std::vector<Line> lines;
        std::string tint;
        std::vector<Action> actions;
        std::optional<std::string> url;

        ContentState(std::string mode, std::string symbol, std::optional<std::string> appPath,
            std::string trail, std::string title, std::vector<Line> lines, std::string tint,
            std::vector<Action> actions, std::optional<std::string> url);

        static ReadResult<ContentState> read(const boost::json::value&, std::string_view at = {});
        boost::json::value write() const;
        bool operator==(const ContentState&) const;
    };

    std::string name;

    explicit IslandAttributes(std::string name);

    static ReadResult<IslandAttributes> read(const boost::json::value&, std::string_view at = {});
    boost::json::value write() const;
};

// Hashes seeded once per process, agreeing with the equality above.
std::size_t hashValue(const IslandAttributes::Line&);
std::size_t hashValue(const IslandAttributes::Action&);
std::size_t hashValue(const IslandAttributes::ContentState&);

template<> struct std::hash<IslandAttributes::Line> {
    std::size_t operator()(const IslandAttributes::Line& v) const { return hashValue(v); }
};
template<> struct std::hash<IslandAttributes::Action> {
    std::size_t operator()(const IslandAttributes::Action& v) const { return hashValue(v); }
};
template<> struct std::hash<IslandAttributes::ContentState> {
    std::size_t operator()(const IslandAttributes::ContentState& v) const { return hashValue(v); }
};
