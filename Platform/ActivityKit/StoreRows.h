#pragma once
// How activities and journal events sit in the store's tables: reading rows
// into records, the writes of an update and an end, the journal's
// bookkeeping, ids. Internal to ActivityKit; every function runs on the
// connection it is given, writes inside the caller's transaction.

#include "ActivityKit/Activity.h"
#include "ActivityKit/Sqlite.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::store {

// A fresh random id in the usual UUID form.
std::string newId();

std::optional<std::int64_t> micros(const std::optional<Date>& date);

// The records are written by callers as JSON; one that somehow is not is
// still shown, as the text it is.
boost::json::value jsonOf(const std::string& text);
// The journal details of an event that carries a content state, as JSON
// text: {"contentState": the state}, the state as a JSON string when it is
// not JSON.
std::string contentDetails(const std::string& contentState);

// What it takes to tell an activity's state at any moment: its stored state
// (active, ended or dismissed) and the dates that move it on.
struct Standing {
    std::string type;
    ActivityState stored = ActivityState::active;
    std::optional<Date> staleDate;
    std::optional<Date> dismissalDate;

    ActivityState at(Date now) const;
    static Standing of(const ActivityRecord& record);
};

std::optional<ActivityRecord> findIn(sqlite::Connection& db, std::string_view id, Date now);
std::optional<Standing> standingIn(sqlite::Connection& db, std::string_view id);

// The activities not yet dismissed, of `type` or of every type, that `keep`
// keeps, in request order.
std::vector<ActivityRecord> visibleIn(
    sqlite::Connection& db, std::optional<std::string_view> type, Date now, bool (*keep)(ActivityState));

// How many activities of `type` are listed.
std::size_t listedCount(sqlite::Connection& db, std::string_view type);

// What a write did: how the activity stands afterwards (none for an unknown
// id), and whether anything changed.
struct Outcome {
    std::optional<Standing> standing;
    bool wrote = false;
};

// New content for a listed activity; nothing for one that has ended.
// `knownType`, the activity's type where the caller has seen it, saves a
// look-up.
Outcome writeUpdate(sqlite::Connection& db, Date now, const std::string& id, const std::string& contentState,
    std::optional<Date> staleDate, double relevanceScore,
    std::optional<std::string> knownType = std::nullopt);

// Ends an activity that is not yet dismissed; final content counts only for
// one still listed.
Outcome writeEnd(sqlite::Connection& db, Date now, const std::string& id,
    const std::optional<std::string>& contentState, const ActivityUIDismissalPolicy& policy);

// One journal event; the journal trimmed to its bound. `details` as an
// object, or as its JSON text.
void noteEvent(sqlite::Connection& db, Date now, std::string_view event, const std::optional<std::string>& id,
    std::string_view type, const boost::json::object& details);
void noteEventText(sqlite::Connection& db, Date now, std::string_view event,
    const std::optional<std::string>& id, std::string_view type, const std::string& details);

// A refusal; one just like the last event is counted there instead of
// journaled again, so that a program refused over and over cannot push
// every other event out.
void noteRefusal(sqlite::Connection& db, Date now, const std::optional<std::string>& id,
    std::string_view type, const std::string& error);

// An open of `url` from the activity `id`. The same open as the last event
// is counted there, as refusals are; and at most maxOpensKept of the events
// the journal shows are opens (more are counted in the newest, which names
// the URL opened last), so that a flood of them (a misbehaving notification
// daemon, say) cannot push the rest of the history out.
inline constexpr std::int64_t maxOpensKept = 100;
void noteOpen(sqlite::Connection& db, Date now, const std::string& id, std::string_view type,
    std::string_view url);

} // namespace platform::store
