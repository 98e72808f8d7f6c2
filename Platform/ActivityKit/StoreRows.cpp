#include "ActivityKit/StoreRows.h"

#include "ActivityKit/ActivityRules.h"
#include "ActivityKit/ActivityStore.h"
#include "ActivityKit/DateText.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>

#include <cstdio>
#include <random>

namespace platform {

boost::json::object JournalEntry::json() const
{
    boost::json::object o;
    o["seq"] = seq;
    o["time"] = utcText(time);
    o["event"] = event;
    o["id"] = id ? boost::json::value(*id) : boost::json::value(nullptr);
    o["type"] = type;
    for (const auto& [key, value] : details)
        o[key] = value;
    return o;
}

namespace store {

namespace rules = activityrules;

namespace {

// How many events beyond the bound the journal may hold before they go.
constexpr std::int64_t journalTrimBatch = 32;

// The store keeps active, ended or dismissed; whether an active one is
// stale is worked out from its dates as it is read, and a word the store
// should not hold is taken for active.
ActivityState storedState(const std::string& text)
{
    const auto state = valueNamed<ActivityState>(text);
    if (state == ActivityState::ended || state == ActivityState::dismissed)
        return *state;
    return ActivityState::active;
}

std::optional<Date> date(const std::optional<std::int64_t>& micros)
{
    if (!micros)
        return std::nullopt;
    return dateFromMicros(*micros);
}

// A macro, not a constant: prepared statements are kept by the address of
// their text, so each query must be one literal.
#define RECORD_COLUMNS                                                                                       \
    "SELECT seq, id, type, attributes, content_state, stale_date, relevance, state, dismissal_date "         \
    "FROM activities "

ActivityRecord readRecord(const sqlite::Statement& row, Date now)
{
    ActivityRecord r;
    r.order = row.integer(0);
    r.id = row.text(1);
    r.type = row.text(2);
    r.attributes = row.text(3);
    r.contentState = row.text(4);
    r.staleDate = date(row.optionalInteger(5));
    r.relevanceScore = row.real(6);
    r.dismissalDate = date(row.optionalInteger(8));
    r.state = rules::effectiveState(storedState(row.text(7)), r.staleDate, r.dismissalDate, now);
    if (r.state != ActivityState::ended)
        r.dismissalDate.reset();
    return r;
}

} // namespace

std::string newId()
{
    std::random_device random;
    std::uint32_t words[4];
    for (auto& w : words)
        w = random();
    words[1] = (words[1] & 0xffff0fffu) | 0x00004000u; // version 4
    words[2] = (words[2] & 0x3fffffffu) | 0x80000000u; // variant 1
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%04X%08X", words[0], words[1] >> 16,
        words[1] & 0xffffu, words[2] >> 16, words[2] & 0xffffu, words[3]);
    return text;
}

std::optional<std::int64_t> micros(const std::optional<Date>& date)
{
    if (!date)
        return std::nullopt;
    return microsSinceEpoch(*date);
}

namespace {

// Takes a JSON text apart without keeping anything: whether it is one.
struct JsonChecker {
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    using ec = boost::system::error_code;
    bool on_document_begin(ec&) { return true; }
    bool on_document_end(ec&) { return true; }
    bool on_array_begin(ec&) { return true; }
    bool on_array_end(std::size_t, ec&) { return true; }
    bool on_object_begin(ec&) { return true; }
    bool on_object_end(std::size_t, ec&) { return true; }
    bool on_string_part(std::string_view, std::size_t, ec&) { return true; }
    bool on_string(std::string_view, std::size_t, ec&) { return true; }
    bool on_key_part(std::string_view, std::size_t, ec&) { return true; }
    bool on_key(std::string_view, std::size_t, ec&) { return true; }
    bool on_number_part(std::string_view, ec&) { return true; }
    bool on_int64(std::int64_t, std::string_view, ec&) { return true; }
    bool on_uint64(std::uint64_t, std::string_view, ec&) { return true; }
    bool on_double(double, std::string_view, ec&) { return true; }
    bool on_bool(bool, ec&) { return true; }
    bool on_null(ec&) { return true; }
    bool on_comment_part(std::string_view, ec&) { return true; }
    bool on_comment(std::string_view, ec&) { return true; }
};

// Whether `text` is one JSON text, as boost::json::parse (with its default
// options) would take it.
bool isJson(std::string_view text)
{
    boost::json::basic_parser<JsonChecker> parser(boost::json::parse_options {});
    boost::system::error_code error;
    // It stops after one whole text (and the white space after it): more
    // bytes after that are a second text, which parse calls extra data.
    const auto taken = parser.write_some(false, text.data(), text.size(), error);
    return !error && parser.done() && taken == text.size();
}

} // namespace

std::string contentDetails(const std::string& contentState)
{
    // The text as it stands when it is JSON: it reads back as the value it
    // holds, without taking it apart and writing it out again on every write.
    if (isJson(contentState))
        return R"({"contentState":)" + contentState + "}";
    return jsonText(boost::json::object {{"contentState", contentState}});
}

boost::json::value jsonOf(const std::string& text)
{
    boost::system::error_code ec;
    auto value = boost::json::parse(text, ec);
    if (ec)
        return boost::json::value(text);
    return value;
}

ActivityState Standing::at(Date now) const
{
    return rules::effectiveState(stored, staleDate, dismissalDate, now);
}

Standing Standing::of(const ActivityRecord& record)
{
    Standing s {record.type, record.state, record.staleDate, record.dismissalDate};
    if (rules::isListed(record.state))
        s.stored = ActivityState::active;
    return s;
}

std::optional<ActivityRecord> findIn(sqlite::Connection& db, std::string_view id, Date now)
{
    auto q = db.prepared(RECORD_COLUMNS "WHERE id = ?1");
    q->bind(1, id);
    if (!q->step())
        return std::nullopt;
    return readRecord(*q, now);
}

std::optional<Standing> standingIn(sqlite::Connection& db, std::string_view id)
{
    auto q = db.prepared("SELECT type, state, stale_date, dismissal_date FROM activities WHERE id = ?1");
    q->bind(1, id);
    if (!q->step())
        return std::nullopt;
    return Standing {
        q->text(0), storedState(q->text(1)), date(q->optionalInteger(2)), date(q->optionalInteger(3))};
}

std::vector<ActivityRecord> visibleIn(
    sqlite::Connection& db, std::optional<std::string_view> type, Date now, bool (*keep)(ActivityState))
{
    auto q =
        db.prepared(RECORD_COLUMNS "WHERE state != 'dismissed' AND (?1 IS NULL OR type = ?1) ORDER BY seq");
    if (type)
        q->bind(1, *type);
    else
        q->bindNull(1);
    std::vector<ActivityRecord> out;
    while (q->step()) {
        auto r = readRecord(*q, now);
        if (keep(r.state))
            out.push_back(std::move(r));
    }
    return out;
}

std::size_t listedCount(sqlite::Connection& db, std::string_view type)
{
    // Stored as active means listed: stale is only worked out when read.
    auto q = db.prepared(
        "SELECT count(*) FROM activities WHERE type = ?1 AND state NOT IN ('ended', 'dismissed')");
    q->bind(1, type);
    return q->step() ? static_cast<std::size_t>(q->integer(0)) : 0;
}

Outcome writeUpdate(sqlite::Connection& db, Date now, const std::string& id, const std::string& contentState,
    std::optional<Date> staleDate, double relevanceScore, std::optional<std::string> knownType)
{
    {
        // Only a listed activity takes new content; ended or dismissed ones
        // are left as they are. (No RETURNING: it costs a statement journal.)
        auto q = db.prepared("UPDATE activities SET content_state = ?1, stale_date = ?2, relevance = ?3 "
                             "WHERE id = ?4 AND state NOT IN ('ended', 'dismissed')");
        q->bind(1, contentState).bindOptional(2, micros(staleDate)).bind(3, relevanceScore).bind(4, id);
        q->run();
    }
    if (sqlite3_changes(db.get()) == 0)
        return {standingIn(db, id), false};
    // An activity's type never changes: the one seen before serves.
    std::string type;
    if (knownType) {
        type = std::move(*knownType);
    } else {
        auto q = db.prepared("SELECT type FROM activities WHERE id = ?1");
        q->bind(1, id);
        if (q->step())
            type = q->text(0);
    }
    noteEventText(db, now, "update", id, type, contentDetails(contentState));
    return {Standing {std::move(type), ActivityState::active, staleDate, std::nullopt}, true};
}

Outcome writeEnd(sqlite::Connection& db, Date now, const std::string& id,
    const std::optional<std::string>& contentState, const ActivityUIDismissalPolicy& policy)
{
    auto standing = standingIn(db, id);
    if (!standing)
        return {};
    auto state = standing->at(now);
    if (state == ActivityState::dismissed)
        return {standing, false};
    auto outcome = rules::endOutcome(policy, now);
    // Final content counts only for an activity still live; one already
    // ended keeps what it showed and only changes when it leaves. Content
    // over the limit is not taken either: the end itself still happens.
    std::optional<std::string> finalContent;
    if (rules::isListed(state) && contentState && contentState->size() <= rules::maxContentStateBytes)
        finalContent = contentState;
    {
        auto q = db.prepared("UPDATE activities SET state = ?1, dismissal_date = ?2, "
                             "content_state = coalesce(?3, content_state) WHERE id = ?4");
        q->bind(1, toString(outcome.state)).bindOptional(2, micros(outcome.dismissalDate));
        q->bindOptional(3, finalContent).bind(4, id);
        q->run();
    }
    boost::json::object details {{"dismissalPolicy", rules::toString(policy.kind())}};
    if (outcome.dismissalDate)
        details["dismissalDate"] = utcText(*outcome.dismissalDate);
    if (finalContent)
        details["contentState"] = jsonOf(*finalContent);
    noteEvent(db, now, "end", id, standing->type, details);
    return {Standing {standing->type, outcome.state, std::nullopt, outcome.dismissalDate}, true};
}

void noteEvent(sqlite::Connection& db, Date now, std::string_view event, const std::optional<std::string>& id,
    std::string_view type, const boost::json::object& details)
{
    noteEventText(db, now, event, id, type, jsonText(details));
}

void noteEventText(sqlite::Connection& db, Date now, std::string_view event,
    const std::optional<std::string>& id, std::string_view type, const std::string& details)
{
    {
        auto insert =
            db.prepared("INSERT INTO journal (time, event, id, type, details) VALUES (?1, ?2, ?3, ?4, ?5)");
        insert->bind(1, microsSinceEpoch(now))
            .bind(2, event)
            .bindOptional(3, id)
            .bind(4, type)
            .bind(5, details);
        insert->run();
    }
    // Sequence numbers are never reused and go up by one an event (the
    // newest row is never deleted), so the events to keep are the last
    // journalLimit numbers: found by the key,
    // without walking the journal. The oldest go a batch at a time, so that
    // most writes leave the journal's first page alone; readers see the last
    // journalLimit only.
    const std::int64_t seq = sqlite3_last_insert_rowid(db.get());
    const std::int64_t kept = seq - static_cast<std::int64_t>(ActivityStore::journalLimit);
    if (kept > 0 && seq % journalTrimBatch == 0) {
        auto trim = db.prepared("DELETE FROM journal WHERE seq <= ?1");
        trim->bind(1, kept).run();
    }
}

namespace {

// Counts the event in the journal's last one when that is the same `event`
// for the same activity with the same `field`; false when it is not.
bool countInLast(sqlite::Connection& db, Date now, std::string_view event, const std::optional<std::string>& id,
    std::string_view type, const char* field, std::string_view value)
{
    std::optional<std::int64_t> lastSeq;
    boost::json::object details;
    {
        auto last =
            db.prepared("SELECT seq, event, id, type, details FROM journal ORDER BY seq DESC LIMIT 1");
        if (last->step() && last->text(1) == event && last->optionalText(2) == id && last->text(3) == type) {
            auto previous = jsonOf(last->text(4));
            if (auto* o = previous.if_object();
                o && o->contains(field) && o->at(field) == boost::json::value(value)) {
                lastSeq = last->integer(0);
                details = std::move(*o);
            }
        }
    }
    if (!lastSeq)
        return false;
    std::int64_t count = 1;
    if (auto* n = details.if_contains("count"); n && n->is_int64())
        count = n->as_int64();
    details["count"] = count + 1;
    auto q = db.prepared("UPDATE journal SET time = ?1, details = ?2 WHERE seq = ?3");
    q->bind(1, microsSinceEpoch(now)).bind(2, jsonText(details)).bind(3, *lastSeq).run();
    return true;
}

} // namespace

void noteRefusal(sqlite::Connection& db, Date now, const std::optional<std::string>& id,
    std::string_view type, const std::string& error)
{
    if (!countInLast(db, now, "refuse", id, type, "error", error))
        noteEvent(db, now, "refuse", id, type, {{"error", error}});
}

void noteOpen(
    sqlite::Connection& db, Date now, const std::string& id, std::string_view type, std::string_view url)
{
    if (countInLast(db, now, "open", id, type, "url", url))
        return;
    // When the events the journal shows already hold their share of opens,
    // this one is counted in the newest open, which says the URL opened
    // last. (The look stops at the share in a flood of opens; otherwise it
    // walks the journal's rows, which an open, made by a person, can afford.)
    std::optional<std::int64_t> newestOpen;
    {
        auto share = db.prepared("SELECT seq, (SELECT max(seq) FROM journal) FROM journal WHERE event = 'open' "
                                 "ORDER BY seq DESC LIMIT 1 OFFSET ?1");
        share->bind(1, maxOpensKept - 1);
        if (share->step() &&
            share->integer(0) > share->integer(1) - static_cast<std::int64_t>(ActivityStore::journalLimit)) {
            auto newest = db.prepared("SELECT seq, details FROM journal WHERE event = 'open' ORDER BY seq DESC LIMIT 1");
            if (newest->step()) {
                newestOpen = newest->integer(0);
                auto details = jsonOf(newest->text(1));
                if (auto* o = details.if_object()) {
                    std::int64_t count = 1;
                    if (auto* n = o->if_contains("count"); n && n->is_int64())
                        count = n->as_int64();
                    (*o)["count"] = count + 1;
                    (*o)["url"] = url;
                    auto q = db.prepared("UPDATE journal SET time = ?1, details = ?2 WHERE seq = ?3");
                    q->bind(1, microsSinceEpoch(now)).bind(2, jsonText(*o)).bind(3, *newestOpen).run();
                    return;
                }
            }
        }
    }
    noteEvent(db, now, "open", id, type, {{"url", url}});
}

} // namespace store
} // namespace platform
