#pragma once
// How activities and journal events sit in the store's tables: reading rows
// into records, the journal's bookkeeping, ids. Internal to ActivityKit.

#include "ActivityKit/Activity.h"
#include "ActivityKit/Sqlite.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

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

std::optional<ActivityRecord> findIn(sqlite3* db, std::string_view id, Date now);

// The activities not yet dismissed, of `type` or of every type, that `keep`
// keeps, in request order.
std::vector<ActivityRecord> visibleIn(
    sqlite3* db, std::optional<std::string_view> type, Date now, bool (*keep)(ActivityState));

// Every write ends here: one journal event, the journal trimmed to its
// bound, all inside the caller's transaction.
void noteEvent(sqlite3* db, Date now, std::string_view event, const std::optional<std::string>& id,
    std::string_view type, const boost::json::object& details);

// Moves the revision on, inside the caller's transaction.
void bumpRevision(sqlite3* db);

} // namespace platform::store
