// The user's side of the store: what activityctl and the live surface ask
// of it. Every failure is reported, in plain words.

#include "ActivityKit/ActivityStore.h"

#include "ActivityKit/ActivityRules.h"
#include "ActivityKit/DateText.h"
#include "ActivityKit/StoreConnection.h"
#include "ActivityKit/StoreRows.h"
#include "ActivityKit/StoreSchema.h"
#include "ActivityKit/StoreWrites.h"

namespace platform {

namespace rules = activityrules;
using namespace store;

namespace {

// The longest URL the journal records of an open.
constexpr std::size_t maxUrlBytes = 4096;

template<class F> auto userCall(sqlite::Connection* db, const std::string& problem, F&& f)
{
    if (!db)
        throw ActivityError("The Live Activity store cannot be used: " + problem + ".");
    try {
        return f(*db);
    } catch (const sqlite::Failure& e) {
        throw ActivityError(std::string("The Live Activity store cannot be used: ") + e.what() + ".");
    }
}

} // namespace

std::vector<ActivityRecord> ActivityStore::listed()
{
    auto& c = mainConnection(false);
    if (!c.db && c.gone)
        return {};
    return userCall(c.get(folder_), c.problem,
        [&](sqlite::Connection& db) { return visibleIn(db, std::nullopt, clock_(), rules::isListed); });
}

std::vector<ActivityRecord> ActivityStore::onScreen()
{
    auto& c = mainConnection(false);
    if (!c.db && c.gone)
        return {};
    return userCall(c.get(folder_), c.problem,
        [&](sqlite::Connection& db) { return visibleIn(db, std::nullopt, clock_(), rules::isOnScreen); });
}

void ActivityStore::dismiss(std::string_view id)
{
    auto& c = mainConnection();
    userCall(c.get(folder_), c.problem, [&](sqlite::Connection& db) {
        sqlite::Transaction tx(db);
        auto found = standingIn(db, id);
        if (!found)
            throw ActivityError("No activity has the id " + std::string(id) + ".");
        if (found->at(clock_()) == ActivityState::dismissed)
            throw ActivityError("The activity " + std::string(id) + " is no longer on screen.");
        auto write =
            db.prepared("UPDATE activities SET state = 'dismissed', dismissal_date = NULL WHERE id = ?1");
        write->bind(1, id).run();
        noteEvent(db, clock_(), "dismiss", std::string(id), found->type, {});
        tx.commit();
        committed();
        standings_->note(std::string(id), Standing {found->type, ActivityState::dismissed, {}, {}});
    });
}

void ActivityStore::setEnabled(bool enabled)
{
    auto& c = mainConnection();
    userCall(c.get(folder_), c.problem, [&](sqlite::Connection& db) {
        sqlite::Transaction tx(db);
        auto write = db.prepared("UPDATE settings SET value = ?1 WHERE key = 'enabled'");
        write->bind(1, std::int64_t(enabled ? 1 : 0)).run();
        tx.commit();
        committed();
    });
}

std::vector<JournalEntry> ActivityStore::journal()
{
    auto& c = mainConnection(false);
    if (!c.db && c.gone)
        return {};
    return userCall(c.get(folder_), c.problem, [&](sqlite::Connection& db) {
        // The last journalLimit, whatever the trimming has left besides.
        auto q = db.prepared("SELECT seq, time, event, id, type, details FROM journal "
                             "WHERE seq > (SELECT max(seq) FROM journal) - ?1 ORDER BY seq");
        q->bind(1, static_cast<std::int64_t>(journalLimit));
        std::vector<JournalEntry> out;
        while (q->step()) {
            JournalEntry e;
            e.seq = q->integer(0);
            e.time = dateFromMicros(q->integer(1));
            e.event = q->text(2);
            e.id = q->optionalText(3);
            e.type = q->text(4);
            auto details = jsonOf(q->text(5));
            if (details.is_object())
                e.details = std::move(details.as_object());
            out.push_back(std::move(e));
        }
        return out;
    });
}

void ActivityStore::recordOpen(std::string_view id, std::string_view url)
{
    auto& c = mainConnection();
    userCall(c.get(folder_), c.problem, [&](sqlite::Connection& db) {
        if (url.size() > maxUrlBytes)
            throw ActivityError("The URL is " + std::to_string(url.size()) + " bytes long; at most " +
                std::to_string(maxUrlBytes) + " bytes are recorded.");
        auto found = standingIn(db, id); // a read, which never waits
        if (!found)
            throw ActivityError("No activity has the id " + std::string(id) + ".");
        // Written now when the store is free; while another process holds it,
        // the store's thread writes it, so that a surface's loop never waits
        // for a line of the journal.
        Slot slot;
        slot.opens.emplace_back(url);
        if (writes_->idle()) {
            sqlite3_busy_timeout(db.get(), 0);
            try {
                write(db, std::string(id), slot);
                sqlite3_busy_timeout(db.get(), busyTimeoutMs);
                return;
            } catch (const sqlite::Failure& e) {
                sqlite3_busy_timeout(db.get(), busyTimeoutMs);
                if (!e.busy())
                    throw;
            }
        }
        writes_->add(std::string(id), std::move(slot));
    });
}

std::int64_t ActivityStore::revision()
{
    // Other connections' commits move data_version on, and this one's own
    // are counted as it makes them. A connection opened anew (the store
    // replaced underneath) counts from the start again, so the number of
    // replacements seen sets its numbers apart from the old connection's.
    auto& c = mainConnection(false);
    if (!c.db && c.gone)
        return std::int64_t(store::replacementsSeen.load()) << 40;
    return userCall(c.get(folder_), c.problem, [&](sqlite::Connection& db) {
        auto q = db.prepared("PRAGMA data_version");
        const std::int64_t others = q->step() ? q->integer(0) : 0;
        return others + c.ownCommits + (std::int64_t(store::replacementsSeen.load()) << 40);
    });
}

} // namespace platform
