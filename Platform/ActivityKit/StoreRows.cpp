#include "ActivityKit/StoreRows.h"

#include "ActivityKit/ActivityRules.h"
#include "ActivityKit/ActivityStore.h"
#include "ActivityKit/DateText.h"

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

namespace {

ActivityState storedState(const std::string& text)
{
    if (text == "ended")
        return ActivityState::ended;
    if (text == "dismissed")
        return ActivityState::dismissed;
    return ActivityState::active;
}

std::optional<Date> date(const std::optional<std::int64_t>& micros)
{
    if (!micros)
        return std::nullopt;
    return dateFromMicros(*micros);
}

constexpr const char* recordColumns =
    "SELECT seq, id, type, attributes, content_state, stale_date, relevance, state, dismissal_date "
    "FROM activities ";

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
    r.state = activityrules::effectiveState(storedState(row.text(7)), r.staleDate, r.dismissalDate, now);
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

boost::json::value jsonOf(const std::string& text)
{
    boost::system::error_code ec;
    auto value = boost::json::parse(text, ec);
    if (ec)
        return boost::json::value(text);
    return value;
}

std::optional<ActivityRecord> findIn(sqlite3* db, std::string_view id, Date now)
{
    sqlite::Statement q(db, std::string(recordColumns) + "WHERE id = ?1");
    q.bind(1, id);
    if (!q.step())
        return std::nullopt;
    return readRecord(q, now);
}

std::vector<ActivityRecord> visibleIn(
    sqlite3* db, std::optional<std::string_view> type, Date now, bool (*keep)(ActivityState))
{
    sqlite::Statement q(db,
        std::string(recordColumns) + "WHERE state != 'dismissed' AND (?1 IS NULL OR type = ?1) ORDER BY seq");
    if (type)
        q.bind(1, *type);
    else
        q.bindNull(1);
    std::vector<ActivityRecord> out;
    while (q.step()) {
        auto r = readRecord(q, now);
        if (keep(r.state))
            out.push_back(std::move(r));
    }
    return out;
}

void noteEvent(sqlite3* db, Date now, std::string_view event, const std::optional<std::string>& id,
    std::string_view type, const boost::json::object& details)
{
    sqlite::Statement insert(
        db, "INSERT INTO journal (time, event, id, type, details) VALUES (?1, ?2, ?3, ?4, ?5)");
    insert.bind(1, microsSinceEpoch(now))
        .bind(2, event)
        .bindOptional(3, id)
        .bind(4, type)
        .bind(5, jsonText(details));
    insert.run();
    sqlite::Statement trim(db,
        "DELETE FROM journal WHERE seq <= "
        "(SELECT seq FROM journal ORDER BY seq DESC LIMIT 1 OFFSET ?1)");
    trim.bind(1, static_cast<std::int64_t>(ActivityStore::journalLimit));
    trim.run();
}

void bumpRevision(sqlite3* db)
{
    sqlite::exec(db, "UPDATE settings SET value = value + 1 WHERE key = 'revision'");
}

} // namespace store
} // namespace platform
