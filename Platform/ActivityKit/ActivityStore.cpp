/*
 * Keeps activities in an SQLite store and answers reads on a main connection, remembering what it
 * last saw of each so that repeated questions about state can skip the query. An update or end
 * becomes a slot that first passes the spacing. It is then written at once on the main connection
 * if nothing is queued and the store is free, and otherwise goes to the pending writes. Both ways
 * run the same write function, one transaction a slot. Before the main connection is used, a store
 * replaced on disk is looked for, and the remembered standings are cleared when one is found.
 */
#include "ActivityKit/ActivityStore.h"

#include "ActivityKit/ActivityRules.h"
#include "ActivityKit/DateText.h"
#include "ActivityKit/StoreConnection.h"
#include "ActivityKit/StoreRows.h"
#include "ActivityKit/StoreSchema.h"
#include "ActivityKit/StoreWrites.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <unordered_map>
#include <utility>

namespace platform {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace rules = activityrules;
using namespace store;

namespace {
// Activities that have left the screen are kept a while, so that a handle
// still sees "dismissed" and the user can look one up; older ones go.
constexpr int goneActivitiesKept = 100;
} // namespace

namespace store {
// Raised whenever a connection finds its store replaced, so that the others in the process look at
// their next use instead of waiting out the check interval.
std::atomic<std::uint64_t> replacementsSeen {0};
} // namespace store

// Opens the store on first use and again after a drop. A failed open leaves its reason in problem
// and is tried again on the next call. Once the file was found removed, a caller with create false
// gets nothing until the file is back, so that a mere read does not bring the store back.
sqlite::Connection* ActivityStore::Connection::get(const fs::path& folder, bool create)
{
    if (!db) {
        std::error_code ec;
        if (gone && !create && !fs::exists(folder / ActivityStore::fileName, ec)) {
            problem = "it was removed";
            return nullptr;
        }
        try {
            db = openStore(folder);
            gone = false;
            problem.clear();
            // Read after the open, so that a file the open itself made is the one later checks
            // compare with.
            identity = identityOfStore(folder);
            checkedAt = std::chrono::steady_clock::now();
            replacementsAtCheck = replacementsSeen.load(std::memory_order_relaxed);
        } catch (const std::exception& e) {
            problem = e.what();
        }
    }
    return db ? &db : nullptr;
}

bool ActivityStore::Connection::dropIfReplaced(const fs::path& folder, bool now)
{
    if (!db)
        return false;
    const auto at = std::chrono::steady_clock::now();
    const auto seen = replacementsSeen.load(std::memory_order_relaxed);
    // Without now, the look is skipped while the last one is recent and no connection has reported
    // a replacement since.
    if (!now && seen == replacementsAtCheck && at - checkedAt < identityCheckEvery)
        return false;
    checkedAt = at;
    replacementsAtCheck = seen;
    if (identityOfStore(folder) == identity)
        return false;
    letGoOfReplaced(db);
    std::error_code ec;
    gone = !fs::exists(folder / ActivityStore::fileName, ec);
    replacementsSeen.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// The opener has its own copy of the folder and needs nothing else of this object. The other two
// callbacks use this, so writes_ and spacing_ must not call them once the members they reach are
// gone.
ActivityStore::ActivityStore(fs::path folder, Clock clock)
    : folder_(std::move(folder))
    , marker_(commitMarker(folder_))
    , clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); }))
    , main_(std::make_unique<Connection>())
    , standings_(std::make_unique<Standings>())
    , writes_(std::make_unique<PendingWrites>([folder = folder_] { return openStore(folder); },
          [this](sqlite::Connection& db, const std::string& id, const Slot& slot) { write(db, id, slot); }))
    , spacing_(std::make_unique<Spacing>(
          [this](const std::string& id, Slot slot) { submit(id, std::move(slot)); }))
{
}

ActivityStore::~ActivityStore()
{
    // What is held for its spacing goes to the writes, which finish it.
    spacing_.reset();
}

ActivityStore::Connection& ActivityStore::mainConnection(bool create)
{
    if (main_->dropIfReplaced(folder_, false)) {
        standings_->clear();
        // Kept until storeWasReplaced is asked, since a replacement may come to light in the
        // middle of any other call.
        replaced_ = true;
    }
    main_->get(folder_, create);
    return *main_;
}

bool ActivityStore::storeWasReplaced()
{
    if (main_->dropIfReplaced(folder_, true)) {
        standings_->clear();
        replaced_ = true;
    }
    // Reading clears the flag: each finding is reported once, and several between two questions
    // count as one.
    return std::exchange(replaced_, false);
}

void ActivityStore::committed()
{
    // SQLite's data_version does not move for a connection's own commits, so they are counted
    // here.
    ++main_->ownCommits;
    announceCommit(marker_);
}

namespace {
// The connection's count of other connections' commits; none when it
// cannot be read.
std::optional<std::int64_t> dataVersion(sqlite::Connection& db)
{
    // The number means something only beside an earlier one from the same connection.
    try {
        auto q = db.prepared("PRAGMA data_version");
        return q->step() ? std::optional(q->integer(0)) : std::nullopt;
    } catch (const sqlite::Failure&) {
        return std::nullopt;
    }
}
} // namespace

std::optional<std::string> ActivityStore::problem()
{
    if (mainConnection().db)
        return std::nullopt;
    return "The Live Activity store cannot be used: " + main_->problem + ".";
}

std::vector<ActivityRecord> ActivityStore::activities(std::string_view type)
{
    auto* db = mainConnection(false).get(folder_, false);
    if (!db)
        return {};
    try {
        auto listed = visibleIn(*db, type, clock_(), rules::isListed);
        // Noting what was read here can spare activityState a query for the same activities.
        for (const auto& r : listed)
            standings_->note(r.id, Standing::of(r));
        return listed;
    } catch (const sqlite::Failure&) {
        return {}; // an unreadable store lists nothing
    }
}

std::optional<ActivityRecord> ActivityStore::find(std::string_view id)
{
    auto* db = mainConnection(false).get(folder_, false);
    if (!db)
        return std::nullopt;
    try {
        auto found = findIn(*db, id, clock_());
        standings_->note(std::string(id), found ? std::optional(Standing::of(*found)) : std::nullopt);
        return found;
    } catch (const sqlite::Failure&) {
        return std::nullopt;
    }
}

ActivityState ActivityStore::activityState(std::string_view id)
{
    // Asked before every update, so it must not cost a query: what this
    // store last saw holds as long as no other connection has committed,
    // which data_version tells without reading a table. Nothing brings a
    // dismissed activity back, so that answer needs no look at all.
    const std::string key(id);
    auto known = standings_->find(key);
    if (known && known->stored == ActivityState::dismissed)
        return ActivityState::dismissed;
    auto* db = mainConnection(false).get(folder_, false);
    if (!db)
        return ActivityState::dismissed; // an unusable store shows nothing
    const auto version = dataVersion(*db);
    if (version && standings_->holdAt(*version)) {
        // The clock is read again because a stale or dismissal date can pass without a commit,
        // which data_version would not show. An activity not seen before falls through to the
        // query.
        if (known)
            return known->at(clock_());
    }
    try {
        auto standing = standingIn(*db, id);
        standings_->note(key, standing);
        return standing ? standing->at(clock_()) : ActivityState::dismissed;
    } catch (const sqlite::Failure&) {
        // After a failed read the last known standing is the better answer: dismissed would tell
        // the caller that the activity is gone.
        return known ? known->at(clock_()) : ActivityState::dismissed;
    }
}

bool ActivityStore::updateTaken(std::string_view id)
{
    // The write noted how it found the activity; an update overtaken by newer
    // content finds what the write before it found, and the newer one is
    // asked about in its turn.
    if (auto known = standings_->find(std::string(id)))
        return rules::isListed(known->at(clock_()));
    // Nothing is remembered for this id, so the general way asks activityState, which may cost a
    // query.
    return ActivityService::updateTaken(id);
}

ActivityRecord ActivityStore::request(std::string_view type, std::string attributes, std::string contentState,
    std::optional<Date> staleDate, double relevanceScore)
{
    auto* db = mainConnection().get(folder_);
    if (!db)
        throw ActivityError("The Live Activity store cannot be written: " + main_->problem + ".");
    std::optional<std::string> refused;
    ActivityRecord record;
    try {
        // The new row, its journal entry and the pruning are committed together. A refusal commits
        // as well, for its journal entry alone.
        sqlite::Transaction tx(*db);
        Date now = clock_();
        refused = rules::refusal(type, contentState.size(), listedCount(*db, type));
        if (refused) {
            noteRefusal(*db, now, std::nullopt, type, *refused);
        } else {
            record.id = newId();
            record.type = std::string(type);
            record.attributes = std::move(attributes);
            record.contentState = std::move(contentState);
            record.staleDate = staleDate;
            record.relevanceScore = relevanceScore;
            {
                auto insert =
                    db->prepared("INSERT INTO activities (id, type, attributes, content_state, "
                                 "stale_date, relevance, state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'active')");
                insert->bind(1, record.id).bind(2, record.type).bind(3, record.attributes);
                insert->bind(4, record.contentState)
                    .bindOptional(5, micros(staleDate))
                    .bind(6, relevanceScore);
                insert->run();
            }
            // Read before the journal is written: SQLite reports the connection's latest insert,
            // whichever table it went to.
            record.order = sqlite3_last_insert_rowid(db->get());
            // The row says active, but the caller gets what a reader would see: with a stale date
            // already past, the new activity is stale from the start.
            record.state = rules::effectiveState(ActivityState::active, staleDate, std::nullopt, now);
            noteEventText(*db, now, "request", record.id, type, contentDetails(record.contentState));
            // An ended activity whose dismissal date has passed counts as gone although its row
            // still says ended. LIMIT -1 sets no limit and the offset skips the newest: of 103
            // gone activities, the three with the lowest seq are deleted.
            auto prune =
                db->prepared("DELETE FROM activities WHERE seq IN (SELECT seq FROM activities "
                             "WHERE state = 'dismissed' OR (state = 'ended' AND dismissal_date <= ?1) "
                             "ORDER BY seq DESC LIMIT -1 OFFSET ?2)");
            prune->bind(1, microsSinceEpoch(now)).bind(2, static_cast<std::int64_t>(goneActivitiesKept));
            prune->run();
        }
        tx.commit();
    } catch (const sqlite::Failure& e) {
        throw ActivityError(std::string("The Live Activity store cannot be written: ") + e.what() + ".");
    }
    committed();
    // Thrown only after the commit, so that the journal keeps the reason.
    if (refused)
        throw ActivityError(*refused);
    standings_->note(record.id, Standing::of(record));
    return record;
}

// Writes all that a slot carries in one transaction, on whichever connection it is given. The slot
// is const because submit passes the same one on when this throws, and the second try needs its
// content whole.
void ActivityStore::write(sqlite::Connection& db, const std::string& id, const Slot& slot)
{
    sqlite::Transaction tx(db);
    Date now = clock_();
    std::optional<Outcome> outcome;
    if (slot.refusal) {
        // The journal entry needs the activity's type, so a refusal for an id the store does not
        // hold leaves no entry.
        if (auto standing = standingIn(db, id))
            noteRefusal(db, now, id, standing->type, *slot.refusal);
    }
    if (slot.update) {
        const auto known = standings_->find(id);
        outcome = writeUpdate(db, now, id, slot.update->contentState, slot.update->staleDate,
            slot.update->relevanceScore, known ? std::optional(known->type) : std::nullopt);
    }
    if (slot.end) {
        auto ended = writeEnd(db, now, id, slot.end->contentState, slot.end->policy);
        // The end's outcome replaces the update's, yet an update that wrote must still be
        // announced, even if the end itself changed nothing.
        if (outcome && outcome->wrote)
            ended.wrote = true;
        outcome = std::move(ended);
    }
    bool opened = false;
    if (!slot.opens.empty()) {
        if (auto standing = standingIn(db, id)) {
            for (const auto& url : slot.opens)
                noteOpen(db, now, id, standing->type, url);
            opened = true;
        }
    }
    tx.commit();
    if (slot.refusal || opened || (outcome && outcome->wrote)) {
        // Only commits on the main connection are its own; those made on another connection move
        // its data_version.
        if (&db == &main_->db)
            ++main_->ownCommits;
        announceCommit(marker_);
    }
    // Noted after the commit, so a failed transaction leaves no trace here, and noted even when
    // nothing was written: updateTaken relies on what the write found.
    if (outcome)
        standings_->note(id, outcome->standing);
}

void ActivityStore::submit(std::string id, Slot slot)
{
    // A held slot comes back through the callback given at construction and is then written like
    // any other.
    if (spacing_ && spacing_->hold(id, slot))
        return;
    // Written here and now when nothing waits that this would overtake and
    // the store is free this instant; otherwise the store's thread waits for
    // it, so that the main loop never does.
    if (writes_->idle()) {
        if (auto* db = mainConnection().get(folder_)) {
            // With no timeout SQLite reports a busy store at once instead of waiting on the main
            // thread.
            sqlite3_busy_timeout(db->get(), 0);
            bool written = false;
            try {
                write(*db, id, slot);
                written = true;
            } catch (const sqlite::Failure&) {
            }
            // Restored whether the write went through or SQLite refused it, since other uses of
            // this connection are meant to wait.
            sqlite3_busy_timeout(db->get(), busyTimeoutMs);
            if (written) {
                if (spacing_)
                    spacing_->wrote(id);
                // Waiters are told after the commit and after the standing is noted, so a caller
                // that resumes and asks updateTaken gets this write's result.
                slot.complete();
                return;
            }
        }
    }
    writes_->add(id, std::move(slot));
}

namespace {
auto deadline()
{
    // Counted from when the slot is made, so time spent held or queued uses up the window too. The
    // steady clock keeps it unaffected by changes to the system time.
    return std::chrono::steady_clock::now() + retryWindow;
}
} // namespace

boost::asio::awaitable<void> ActivityStore::update(
    std::string id, std::string contentState, std::optional<Date> staleDate, double relevanceScore)
{
    // The work starts when the returned awaitable is awaited, not when update is called. The
    // arguments are therefore moved into it, and the store must still exist by then.
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
        [this](auto handler, std::string id, std::string contentState, std::optional<Date> staleDate,
            double relevanceScore) {
            Slot slot;
            Waiter waiter(std::move(handler));
            if (auto refused = rules::contentRefusal(contentState.size()); refused) {
                // The activity keeps what it shows; the journal says why.
                waiter.complete(std::make_exception_ptr(ActivityError(*refused)));
                // Only the text travels on. The waiter already has its answer, so trouble with
                // writing the journal entry does not reach the caller.
                slot.refusal = std::move(*refused);
            } else {
                slot.update = Slot::Update {
                    std::move(contentState), staleDate, relevanceScore, std::move(waiter), deadline()};
            }
            submit(std::move(id), std::move(slot));
        },
        asio::use_awaitable, std::move(id), std::move(contentState), staleDate, relevanceScore);
}

boost::asio::awaitable<void> ActivityStore::end(
    std::string id, std::optional<std::string> contentState, ActivityUIDismissalPolicy policy)
{
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
        [this](auto handler, std::string id, std::optional<std::string> contentState,
            ActivityUIDismissalPolicy policy) {
            Slot slot;
            // The policy goes in unresolved: write hands it on with the time read then, so an end
            // that had to wait is judged by the moment it is written.
            slot.end = Slot::End {std::move(contentState), policy, {}, deadline()};
            slot.end->waiters.emplace_back(std::move(handler));
            submit(std::move(id), std::move(slot));
        },
        asio::use_awaitable, std::move(id), std::move(contentState), policy);
}

bool ActivityStore::areActivitiesEnabled()
{
    auto* db = mainConnection(false).get(folder_, false);
    if (!db)
        return true;
    try {
        auto q = db->prepared("SELECT value FROM settings WHERE key = 'enabled'");
        // Only a stored 0 switches activities off. A missing row, a store that cannot be opened
        // and a failed read all answer true, and a request then raises its own error if the store
        // cannot be written.
        return !q->step() || q->integer(0) != 0;
    } catch (const sqlite::Failure&) {
        return true;
    }
}

} // namespace platform
