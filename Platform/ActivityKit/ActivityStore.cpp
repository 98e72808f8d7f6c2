#include "ActivityKit/ActivityStore.h"

#include "ActivityKit/ActivityRules.h"
#include "ActivityKit/DateText.h"
#include "ActivityKit/Sqlite.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace platform {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace rules = activityrules;

namespace {

// Long enough to ride out another process's write, short enough that a
// wedged store shows up as a failure rather than a hang.
constexpr int busyTimeoutMs = 5000;
// Activities that have left the screen are kept a while, so that a handle
// still sees "dismissed" and the user can look one up; older ones go.
constexpr int goneActivitiesKept = 100;

const char* schema = R"(
CREATE TABLE IF NOT EXISTS activities (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,  -- creation order
    id TEXT NOT NULL UNIQUE,
    type TEXT NOT NULL,
    attributes TEXT NOT NULL,               -- JSON text
    content_state TEXT NOT NULL,            -- JSON text
    stale_date INTEGER,                     -- UTC microseconds
    relevance REAL NOT NULL,
    state TEXT NOT NULL,                    -- active, ended or dismissed
    dismissal_date INTEGER                  -- an ended one leaves the screen then
);
CREATE INDEX IF NOT EXISTS activities_by_type ON activities(type, state);
CREATE TABLE IF NOT EXISTS journal (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    time INTEGER NOT NULL,                  -- commit time, UTC microseconds
    event TEXT NOT NULL,
    id TEXT,
    type TEXT NOT NULL,
    details TEXT NOT NULL                   -- JSON object
);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT OR IGNORE INTO settings VALUES ('enabled', 1), ('revision', 0);
)";

[[noreturn]] void refuseFolder(const fs::path& folder, const std::string& why)
{
    throw sqlite::Failure("the folder " + folder.string() + " " + why);
}

// Makes the folder (mode 0700) when it is missing and checks that it is
// ours: a real folder, not a symbolic link, owned by this user.
void prepareFolder(const fs::path& folder)
{
    // The fallback's parents (~/.local/state) may be missing on a fresh account.
    std::error_code ec;
    fs::path parent = folder.parent_path();
    if (!fs::exists(parent, ec)) {
        fs::create_directories(parent, ec);
        if (ec)
            refuseFolder(parent, "cannot be created: " + ec.message());
    }
    if (::mkdir(folder.c_str(), 0700) == 0) {
        ::chmod(folder.c_str(), 0700); // the umask may have taken bits away
    } else if (errno != EEXIST) {
        refuseFolder(folder, std::string("cannot be created: ") + std::strerror(errno));
    }
    struct stat st { };
    if (::lstat(folder.c_str(), &st) != 0)
        refuseFolder(folder, std::string("cannot be read: ") + std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        refuseFolder(folder, "is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        refuseFolder(folder, "is not a folder");
    if (st.st_uid != ::geteuid())
        refuseFolder(folder, "belongs to another user");
}

sqlite::Connection openStore(const fs::path& folder)
{
    prepareFolder(folder);
    fs::path file = folder / ActivityStore::fileName;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(
        file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    sqlite::Connection db(raw);
    if (rc != SQLITE_OK)
        throw sqlite::Failure(
            file.string() + " cannot be opened: " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    sqlite3_busy_timeout(db.get(), busyTimeoutMs);
    sqlite3_extended_result_codes(db.get(), 1);
    // Turning a fresh file into WAL and creating the tables race with other
    // processes doing the same, and SQLite answers some of those races with
    // "busy" at once instead of through the busy timeout: try again a while.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
    for (;;) {
        try {
            {
                sqlite::Statement mode(db.get(), "PRAGMA journal_mode=WAL");
                if (!mode.step() || mode.text(0) != "wal")
                    throw sqlite::Failure(
                        file.string() + " cannot be shared: write-ahead logging is unavailable");
            }
            sqlite::Transaction tx(db.get());
            sqlite::exec(db.get(), schema);
            tx.commit();
            break;
        } catch (const sqlite::Failure& e) {
            if (!e.busy() || std::chrono::steady_clock::now() >= deadline)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return db;
}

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

ActivityState storedState(const std::string& text)
{
    if (text == "ended")
        return ActivityState::ended;
    if (text == "dismissed")
        return ActivityState::dismissed;
    return ActivityState::active;
}

std::optional<std::int64_t> micros(const std::optional<Date>& date)
{
    if (!date)
        return std::nullopt;
    return microsSinceEpoch(*date);
}

std::optional<Date> date(const std::optional<std::int64_t>& micros)
{
    if (!micros)
        return std::nullopt;
    return dateFromMicros(*micros);
}

// The records are written by callers as JSON; one that somehow is not is
// still shown, as the text it is.
boost::json::value jsonOf(const std::string& text)
{
    boost::system::error_code ec;
    auto value = boost::json::parse(text, ec);
    if (ec)
        return boost::json::value(text);
    return value;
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
    r.state = rules::effectiveState(storedState(row.text(7)), r.staleDate, r.dismissalDate, now);
    if (r.state != ActivityState::ended)
        r.dismissalDate.reset();
    return r;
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

// Every write ends here: one journal event, the journal trimmed to its
// bound, and the revision moved on, all inside the caller's transaction.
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

} // namespace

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

struct ActivityStore::Connection {
    sqlite::Connection db;
    std::string problem;

    // The open store, opening it if need be; null with `problem` set when it
    // cannot be used.
    sqlite3* get(const fs::path& folder)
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
};

struct ActivityStore::Worker {
    asio::thread_pool pool {1};
    Connection connection; // touched only on the pool's thread
};

fs::path ActivityStore::defaultFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat st { };
        fs::path dir(runtime);
        if (dir.is_absolute() && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
            ::access(runtime, W_OK | X_OK) == 0)
            return dir / "live-activities";
    }
    fs::path home;
    if (const char* h = std::getenv("HOME"); h && *h)
        home = h;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        home = pw->pw_dir;
    return home / ".local" / "state" / "live-activities";
}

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

namespace {
// The user's side reports every failure, in plain words.
template<class F> auto userCall(sqlite3* db, const std::string& problem, F&& f)
{
    if (!db)
        throw ActivityError("The Live Activity store cannot be used: " + problem + ".");
    try {
        return f(db);
    } catch (const sqlite::Failure& e) {
        throw ActivityError(std::string("The Live Activity store cannot be used: ") + e.what() + ".");
    }
}
} // namespace

std::vector<ActivityRecord> ActivityStore::listed()
{
    auto& c = mainConnection();
    return userCall(c.db.get(), c.problem,
        [&](sqlite3* db) { return visibleIn(db, std::nullopt, clock_(), rules::isListed); });
}

std::vector<ActivityRecord> ActivityStore::onScreen()
{
    auto& c = mainConnection();
    return userCall(c.db.get(), c.problem,
        [&](sqlite3* db) { return visibleIn(db, std::nullopt, clock_(), rules::isOnScreen); });
}

void ActivityStore::dismiss(std::string_view id)
{
    auto& c = mainConnection();
    userCall(c.db.get(), c.problem, [&](sqlite3* db) {
        sqlite::Transaction tx(db);
        Date now = clock_();
        auto found = findIn(db, id, now);
        if (!found)
            throw ActivityError("No activity has the id " + std::string(id) + ".");
        if (found->state == ActivityState::dismissed)
            throw ActivityError("The activity " + std::string(id) + " is no longer on screen.");
        sqlite::Statement write(
            db, "UPDATE activities SET state = 'dismissed', dismissal_date = NULL WHERE id = ?1");
        write.bind(1, id).run();
        noteEvent(db, now, "dismiss", std::string(id), found->type, {});
        bumpRevision(db);
        tx.commit();
    });
}

void ActivityStore::setEnabled(bool enabled)
{
    auto& c = mainConnection();
    userCall(c.db.get(), c.problem, [&](sqlite3* db) {
        sqlite::Transaction tx(db);
        sqlite::Statement write(db, "UPDATE settings SET value = ?1 WHERE key = 'enabled'");
        write.bind(1, std::int64_t(enabled ? 1 : 0)).run();
        bumpRevision(db);
        tx.commit();
    });
}

std::vector<JournalEntry> ActivityStore::journal()
{
    auto& c = mainConnection();
    return userCall(c.db.get(), c.problem, [&](sqlite3* db) {
        sqlite::Statement q(db, "SELECT seq, time, event, id, type, details FROM journal ORDER BY seq");
        std::vector<JournalEntry> out;
        while (q.step()) {
            JournalEntry e;
            e.seq = q.integer(0);
            e.time = dateFromMicros(q.integer(1));
            e.event = q.text(2);
            e.id = q.optionalText(3);
            e.type = q.text(4);
            auto details = jsonOf(q.text(5));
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
    userCall(c.db.get(), c.problem, [&](sqlite3* db) {
        sqlite::Transaction tx(db);
        auto found = findIn(db, id, clock_());
        if (!found)
            throw ActivityError("No activity has the id " + std::string(id) + ".");
        noteEvent(db, clock_(), "open", std::string(id), found->type, {{"url", url}});
        bumpRevision(db);
        tx.commit();
    });
}

std::int64_t ActivityStore::revision()
{
    auto& c = mainConnection();
    return userCall(c.db.get(), c.problem, [&](sqlite3* db) {
        sqlite::Statement q(db, "SELECT value FROM settings WHERE key = 'revision'");
        return q.step() ? q.integer(0) : std::int64_t(0);
    });
}

} // namespace platform
