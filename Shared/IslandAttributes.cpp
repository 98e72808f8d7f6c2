/*
 * Builds the model's records, compares them, reads them from parsed JSON and writes them back. The
 * work is driven by the field tables: a generic walk visits each field, and overload resolution on
 * the member's type picks the treatment as text, optional text or list. Lists lead back into the
 * record-level code for their elements, so nested records need no code of their own. When reading
 * fails, the failure is stored once in the reader while plain false or empty results unwind the
 * calls, and the public read functions turn it into a ReadResult.
 */
#include "Shared/IslandAttributes.h"
#include "Shared/IslandFields.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <array>
#include <optional>

namespace json = boost::json;
using island::allFields;
using island::allFieldsInto;
using island::FieldValues;
using island::forEachField;

// ---------------------------------------------------------------------------
// Construction

IslandAttributes::Line::Line(
    std::string symbol, std::string text, std::optional<std::string> tag, std::optional<std::string> url)
    : symbol(std::move(symbol))
    , text(std::move(text))
    , tag(std::move(tag))
    , url(std::move(url))
{
}

IslandAttributes::Action::Action(std::string title, std::string symbol, std::string url)
    : title(std::move(title))
    , symbol(std::move(symbol))
    , url(std::move(url))
{
}

// The parameter order must match the field table, because the reader passes the collected values
// by position. Several neighbours are plain strings, so swapping two of them would still compile
// and fill the wrong members.
IslandAttributes::ContentState::ContentState(std::string mode, std::string symbol,
    std::optional<std::string> appPath, std::string trail, std::string title, std::vector<Line> lines,
    std::string tint, std::vector<Action> actions, std::optional<std::string> url)
    : mode(std::move(mode))
    , symbol(std::move(symbol))
    , appPath(std::move(appPath))
    , trail(std::move(trail))
    , title(std::move(title))
    , lines(std::move(lines))
    , tint(std::move(tint))
    , actions(std::move(actions))
    , url(std::move(url))
{
}

IslandAttributes::IslandAttributes(std::string name)
    : name(std::move(name))
{
}

// ---------------------------------------------------------------------------
// Equality: field by field in table order; the first difference settles it.

namespace {

bool same(const std::string& a, const std::string& b)
{
    return textEquals(a, b);
}

bool same(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    // Past the check above both are present or both absent, so testing one side is enough before
    // dereferencing both. An absent text and a present empty one have already been told apart.
    return !a || textEquals(*a, *b);
}

template<class T> bool same(const std::vector<T>& a, const std::vector<T>& b)
{
    // Equal sizes also keep b[i] in range below. Order counts: the same elements in another
    // sequence are unequal.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

// The type of each member selects the overload of same; for a list that calls the element's own
// operator==, which comes back here for the nested record.
template<class Record> bool recordEquals(const Record& a, const Record& b)
{
    return allFields<Record>([&](const auto& field) { return same(a.*field.member, b.*field.member); });
}

} // namespace

bool IslandAttributes::Line::operator==(const Line& o) const
{
    return recordEquals(*this, o);
}

bool IslandAttributes::Action::operator==(const Action& o) const
{
    return recordEquals(*this, o);
}

bool IslandAttributes::ContentState::operator==(const ContentState& o) const
{
    return recordEquals(*this, o);
}

// ---------------------------------------------------------------------------
// Reading

std::string_view toString(ReadError::Kind kind)
{
    switch (kind) {
    case ReadError::Kind::missingKey:
        return "missing key";
    case ReadError::Kind::missingValue:
        return "missing value";
    case ReadError::Kind::wrongType:
        return "wrong JSON type";
    }
    return "unknown failure";
}

std::string ReadError::describe() const
{
    std::string out(toString(kind));
    // An empty key means the value as a whole failed, so only the kind is named.
    if (!key.empty()) {
        out += " at ";
        out += key;
    }
    return out;
}

namespace {

std::string_view wantedWords(ReadError::Wanted wanted)
{
    switch (wanted) {
    case ReadError::Wanted::text:
        return "a text";
    case ReadError::Wanted::optionalText:
        return "a text or null";
    case ReadError::Wanted::list:
        return "a list";
    case ReadError::Wanted::object:
        return "an object";
    case ReadError::Wanted::objectOrNull:
        return "an object or null";
    case ReadError::Wanted::boolean:
        return "true or false";
    }
    return "another value";
}

std::string_view foundWords(json::kind found)
{
    switch (found) {
    case json::kind::null:
        return "null";
    case json::kind::bool_:
        return "a boolean";
    // The parser's three number kinds share one wording, since the distinction would not help a
    // person mend the document.
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
        return "a number";
    case json::kind::string:
        return "a text";
    case json::kind::array:
        return "a list";
    case json::kind::object:
        return "an object";
    }
    return "something else";
}

} // namespace

std::string ReadError::problem() const
{
    // A missing key has no found value, and its found kind is merely set to null. Going on would
    // report "found null" for a key that is not there.
    if (kind == Kind::missingKey)
        return "missing";
    std::string out(wantedWords(wanted));
    out += " is needed here, found ";
    out += foundWords(found);
    return out;
}

std::string ReadError::explain() const
{
    return key.empty() ? problem() : key + ": " + problem();
}

namespace {

// Where a value sits in the document: a chain of keys and list positions on
// the reader's stack. It becomes text ("state.lines[2].symbol") only when a
// read fails, so a document that reads builds no key strings at all.
struct KeyPath {
    // A key of the object at `parent`; at the root, the caller's prefix.
    KeyPath(const KeyPath* parent, std::string_view key)
        : parent(parent)
        , key(key)
    {
    }
    // An element of the list at `parent`.
    KeyPath(const KeyPath* parent, std::size_t index)
        : parent(parent)
        , index(index)
    {
    }

    // Not owned. The links are temporaries in the calling frames, so a path is good only during
    // the call it is passed to and must not be stored.
    const KeyPath* parent;
    std::string_view key;
    // Set for a list element, where key stays empty; position 0 still counts as set.
    std::optional<std::size_t> index;

    void appendTo(std::string& out) const
    {
        // Parents write first, so the text grows from the root: "state", "state.lines",
        // "state.lines[2]", "state.lines[2].symbol". With an empty root nothing has been written
        // when "lines" arrives, so no leading dot appears.
        if (parent)
            parent->appendTo(out);
        if (index) {
            out += '[';
            out += std::to_string(*index);
            out += ']';
        } else if (!key.empty()) {
            if (!out.empty())
                out += '.';
            out += key;
        }
    }
};

// Reads records field by field in table order. The first failure is kept
// and ends the reading: no later field is read, no value substituted.
class Reader {
public:
    template<class Record> std::optional<Record> record(const json::value& value, const KeyPath& at)
    {
        const json::object* object = value.if_object();
        if (!object) {
            fail(ReadError::Wanted::object, &value, at);
            return std::nullopt;
        }
        // One pass over the object finds the value of every field (a parsed
        // object holds each key once), cheaper than a look-up per field.
        std::array<const json::value*, std::tuple_size_v<FieldValues<Record>>> found {};
        // An unknown key gets the number of fields as its index and is skipped. For a Line, "url"
        // gives 3 and is stored, while an unlisted key gives 4, which equals found.size(). Slots
        // still null afterwards are missing keys.
        for (const auto& entry : *object)
            if (const std::size_t i = island::fieldIndex<Record>(entry.key()); i < found.size())
                found[i] = &entry.value();
        FieldValues<Record> values;
        // Counts in step with the table walk, which runs strictly left to right; found was filled
        // by the same table positions.
        std::size_t i = 0;
        const bool read = allFieldsInto<Record>(values, [&](const auto& field, auto& slot) {
            // The explicit this is needed because the lambda's parameter, also called field, hides
            // the member functions.
            return this->field(found[i++], KeyPath {&at, field.key}, slot);
        });
        if (!read)
            return std::nullopt;
        // The values become constructor arguments in table order, so the table and the record's
        // constructor must change together.
        return std::make_from_tuple<Record>(std::move(values));
    }

    // Only valid after record has returned nothing; before a failure the optional is empty.
    ReadError& error() { return *error_; }

private:
    bool field(const json::value* v, const KeyPath& at, std::string& out)
    {
        if (const json::string* s = v ? v->if_string() : nullptr) {
            out.assign(s->data(), s->size());
            return true;
        }
        return fail(ReadError::Wanted::text, v, at);
    }

    bool field(const json::value* v, const KeyPath& at, std::optional<std::string>& out)
    {
        // A missing key and an explicit null both leave the slot as it was created, which is
        // empty.
        if (!v || v->is_null())
            return true;
        if (const json::string* s = v->if_string()) {
            out.emplace(s->data(), s->size());
            return true;
        }
        return fail(ReadError::Wanted::optionalText, v, at);
    }

    // Unlike an optional text, a list must be present: a missing key or null fails, while [] reads
    // as an empty vector.
    template<class T> bool field(const json::value* v, const KeyPath& at, std::vector<T>& out)
    {
        const json::array* array = v ? v->if_array() : nullptr;
        if (!array)
            return fail(ReadError::Wanted::list, v, at);
        out.reserve(array->size());
        for (std::size_t i = 0; i < array->size(); ++i) {
            auto element = record<T>((*array)[i], KeyPath {&at, i});
            // The nested read has already stored its error with the full path to the inner field.
            // Calling fail here would replace it with a vaguer one.
            if (!element)
                return false;
            out.push_back(std::move(*element));
        }
        return true;
    }

    // `found` is the value that would not do, none for a missing key.
    bool fail(ReadError::Wanted wanted, const json::value* found, const KeyPath& at)
    {
        using Kind = ReadError::Kind;
        // The pointer is tested before it is used: no value is a missing key, a JSON null a
        // missing value, anything else a wrong type. A number 5 for a text is thus wrongType, with
        // the number's kind kept for the message.
        const Kind kind = !found ? Kind::missingKey : found->is_null() ? Kind::missingValue : Kind::wrongType;
        error_.emplace(ReadError {kind, {}, wanted, found ? found->kind() : json::kind::null});
        at.appendTo(error_->key);
        // Always false, so that callers can record the failure and return in one statement.
        return false;
    }

    std::optional<ReadError> error_;
};

template<class Record> ReadResult<Record> readRecord(const json::value& value, std::string_view at)
{
    Reader reader;
    auto record = reader.record<Record>(value, KeyPath {nullptr, at});
    // The error's key is an owned string, so the result does not depend on the reader or on the
    // caller's prefix.
    if (!record)
        return std::move(reader.error());
    return std::move(*record);
}

} // namespace

ReadResult<IslandAttributes::Line> IslandAttributes::Line::read(const json::value& value, std::string_view at)
{
    return readRecord<Line>(value, at);
}

ReadResult<IslandAttributes::Action> IslandAttributes::Action::read(
    const json::value& value, std::string_view at)
{
    return readRecord<Action>(value, at);
}

ReadResult<IslandAttributes::ContentState> IslandAttributes::ContentState::read(
    const json::value& value, std::string_view at)
{
    return readRecord<ContentState>(value, at);
}

ReadResult<IslandAttributes> IslandAttributes::read(const json::value& value, std::string_view at)
{
    return readRecord<IslandAttributes>(value, at);
}

// ---------------------------------------------------------------------------
// Writing: fields in table order; an absent optional text leaves its key
// out, a list is always written, an empty one as [].

namespace {

// Declared ahead because the list overload of put and writeRecord call each other.
template<class Record> json::value writeRecord(const Record&);

void put(json::object& o, std::string_view key, const std::string& v)
{
    o.emplace(key, v);
}

// Reading takes a missing key as an absent text, so leaving it out survives a round trip.
void put(json::object& o, std::string_view key, const std::optional<std::string>& v)
{
    if (v)
        o.emplace(key, *v);
}

template<class T> void put(json::object& o, std::string_view key, const std::vector<T>& list)
{
    json::array out;
    out.reserve(list.size());
    for (const auto& element : list)
        out.push_back(writeRecord(element));
    o.emplace(key, std::move(out));
}

template<class Record> json::value writeRecord(const Record& record)
{
    json::object o;
    // An upper bound: absent optional texts take no entry.
    o.reserve(std::tuple_size_v<FieldValues<Record>>);
    // The object keeps insertion order, so the table order is also the order of keys in the
    // output.
    forEachField<Record>([&](const auto& field) { put(o, field.key, record.*field.member); });
    return o;
}

} // namespace

json::value IslandAttributes::Line::write() const
{
    return writeRecord(*this);
}

json::value IslandAttributes::Action::write() const
{
    return writeRecord(*this);
}

json::value IslandAttributes::ContentState::write() const
{
    return writeRecord(*this);
}

json::value IslandAttributes::write() const
{
    return writeRecord(*this);
}
