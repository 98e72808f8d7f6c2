#include "ActivityKit/ActivityStore.h"

#include "ActivityKit/ActivityRules.h"
#include "ActivityKit/DateText.h"
#include "ActivityKit/StoreConnection.h"
#include "ActivityKit/StoreRows.h"
#include "ActivityKit/StoreSchema.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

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

sqlite3* ActivityStore::Connection::get(const fs::path& folder)
{
    if (!db) {
        try {
            db = openStore(folder);
            problem.clear();
        } catch (const std::exception& e) {
            problem = e.what();
        }
    }
    return db.get();
}

struct ActivityStore::Worker {
    asio::thread_pool pool {1};
    Connection connection; // touched only on the pool's thread
};

ActivityStore::ActivityStore(fs::path folder, Clock clock)
    : folder_(std::move(folder))
    , clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); }))
    , main_(std::make_unique<Connection>())
{
}

ActivityStore::~ActivityStore()
{
    // Writes already handed to the worker still finish.
    if (worker_)
        worker_->pool.join();
}

ActivityStore::Connection& ActivityStore::mainConnection()
{
    main_->get(folder_);
    return *main_;
}

std::optional<std::string> ActivityStore::problem()
{
    if (mainConnection().db)
        return std::nullopt;
    return "The Live Activity store cannot be used: " + main_->problem + ".";
}

std::vector<ActivityRecord> ActivityStore::activities(std::string_view type)
{
    auto* db = mainConnection().db.get();
    if (!db)
        return {};
    try {
        return visibleIn(db, type, clock_(), rules::isListed);
    } catch (const sqlite::Failure&) {
        return {}; // an unreadable store lists nothing
    }
}

std::optional<ActivityRecord> ActivityStore::find(std::string_view id)
{
    auto* db = mainConnection().db.get();
    if (!db)
        return std::nullopt;
    try {
        return findIn(db, id, clock_());
    } catch (const sqlite::Failure&) {
        return std::nullopt;
    }
}

ActivityRecord ActivityStore::request(std::string_view type, std::string attributes, std::string contentState,
    std::optional<Date> staleDate, double relevanceScore)
{
    auto* db = mainConnection().db.get();
    if (!db)
        throw ActivityError("The Live Activity store cannot be written: " + main_->problem + ".");
    std::optional<std::string> refused;
    ActivityRecord record;
    try {
        sqlite::Transaction tx(db);
        Date now = clock_();
        auto listed = visibleIn(db, type, now, rules::isListed);
        refused = rules::refusal(type, contentState.size(), listed.size());
        if (refused) {
            noteEvent(db, now, "refuse", std::nullopt, type, {{"error", *refused}});
        } else {
            record.id = newId();
            record.type = std::string(type);
            record.state = ActivityState::active;
            record.attributes = std::move(attributes);
            record.contentState = std::move(contentState);
            record.staleDate = staleDate;
            record.relevanceScore = relevanceScore;
            sqlite::Statement insert(db,
                "INSERT INTO activities (id, type, attributes, content_state, "
                "stale_date, relevance, state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'active')");
            insert.bind(1, record.id).bind(2, record.type).bind(3, record.attributes);
            insert.bind(4, record.contentState).bindOptional(5, micros(staleDate)).bind(6, relevanceScore);
            insert.run();
            record.order = sqlite3_last_insert_rowid(db);
            record.state = rules::effectiveState(ActivityState::active, staleDate, std::nullopt, now);
            noteEvent(db, now, "request", record.id, type, {{"contentState", jsonOf(record.contentState)}});
            sqlite::Statement prune(db,
                "DELETE FROM activities WHERE seq IN (SELECT seq FROM activities "
                "WHERE state = 'dismissed' OR (state = 'ended' AND dismissal_date <= ?1) "
                "ORDER BY seq DESC LIMIT -1 OFFSET ?2)");
            prune.bind(1, microsSinceEpoch(now)).bind(2, static_cast<std::int64_t>(goneActivitiesKept));
            prune.run();
        }
        bumpRevision(db);
        tx.commit();
    } catch (const sqlite::Failure& e) {
        throw ActivityError(std::string("The Live Activity store cannot be written: ") + e.what() + ".");
    }
    if (refused)
        throw ActivityError(*refused);
    return record;
}

boost::asio::awaitable<void> ActivityStore::onWorker(std::function<void(Connection&)> write)
{
    // Not a coroutine itself: the write travels inside the initiation, so no
    // coroutine frame keeps a second owner of it.
    if (!worker_)
        worker_ = std::make_unique<Worker>(); // a program that never updates needs no thread
    Worker* worker = worker_.get();
    return asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [worker, folder = folder_](auto handler, std::function<void(Connection&)> write) {
            // Keeps the awaiting loop from running dry while the worker writes.
            auto home = asio::prefer(
                asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
            asio::post(worker->pool,
                [worker, folder, write = std::move(write), handler = std::move(handler), home]() mutable {
                    if (worker->connection.get(folder)) {
                        try {
                            write(worker->connection);
                        } catch (const sqlite::Failure&) {
                            // The caller relies on update and end completing; a store
                            // that cannot be written leaves the activity as it was.
                        }
                    }
                    write = nullptr; // the write's captures go here, not on the awaiting thread
                    asio::post(home, std::move(handler));
                });
        },
        asio::use_awaitable, std::move(write));
}

boost::asio::awaitable<void> ActivityStore::update(
    std::string id, std::string contentState, std::optional<Date> staleDate, double relevanceScore)
{
    Clock clock = clock_;
    return onWorker([clock, id = std::move(id), contentState = std::move(contentState), staleDate,
                        relevanceScore](Connection& c) {
        auto* db = c.db.get();
        sqlite::Transaction tx(db);
        Date now = clock();
        auto found = findIn(db, id, now);
        if (!found || !rules::isListed(found->state))
            return; // ended or dismissed: updates no longer count
        sqlite::Statement write(db,
            "UPDATE activities SET content_state = ?1, stale_date = ?2, "
            "relevance = ?3 WHERE id = ?4");
        write.bind(1, contentState).bindOptional(2, micros(staleDate)).bind(3, relevanceScore).bind(4, id);
        write.run();
        noteEvent(db, now, "update", id, found->type, {{"contentState", jsonOf(contentState)}});
        bumpRevision(db);
        tx.commit();
    });
}

boost::asio::awaitable<void> ActivityStore::end(
    std::string id, std::optional<std::string> contentState, ActivityUIDismissalPolicy policy)
{
    Clock clock = clock_;
    return onWorker([clock, id = std::move(id), contentState = std::move(contentState), policy](
                        Connection& c) {
        auto* db = c.db.get();
        sqlite::Transaction tx(db);
        Date now = clock();
        auto found = findIn(db, id, now);
        if (!found || found->state == ActivityState::dismissed)
            return;
        auto outcome = rules::endOutcome(policy, now);
        // Final content counts only for an activity still live; one already
        // ended keeps what it showed and only changes when it leaves.
        std::optional<std::string> finalContent = rules::isListed(found->state) ? contentState : std::nullopt;
        sqlite::Statement write(db,
            "UPDATE activities SET state = ?1, dismissal_date = ?2, "
            "content_state = coalesce(?3, content_state) WHERE id = ?4");
        write.bind(1, toString(outcome.state)).bindOptional(2, micros(outcome.dismissalDate));
        write.bindOptional(3, finalContent).bind(4, id);
        write.run();
        boost::json::object details {{"dismissalPolicy", rules::toString(policy.kind())}};
        if (outcome.dismissalDate)
            details["dismissalDate"] = utcText(*outcome.dismissalDate);
        if (finalContent)
            details["contentState"] = jsonOf(*finalContent);
        noteEvent(db, now, "end", id, found->type, details);
        bumpRevision(db);
        tx.commit();
    });
}

bool ActivityStore::areActivitiesEnabled()
{
    auto* db = mainConnection().db.get();
    if (!db)
        return true;
    try {
        sqlite::Statement q(db, "SELECT value FROM settings WHERE key = 'enabled'");
        return !q.step() || q.integer(0) != 0;
    } catch (const sqlite::Failure&) {
        return true;
    }
}

} // namespace platform
