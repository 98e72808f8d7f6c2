/*
 * Turns SQLite errors into Failure exceptions and lets a thread trim the caches and logs of the
 * connections it opened. A Connection puts its handle on a process-wide list together with the
 * current thread; releaseCachedPages and checkpointLogs walk that list under its mutex and touch
 * only the calling thread's entries. Statements fetched through prepared are compiled once per
 * connection and lent as a Use, which rewinds them afterwards. A Transaction given a Connection
 * runs its BEGIN and COMMIT through those kept statements.
 */
#include "ActivityKit/Sqlite.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::sqlite {

namespace {
[[noreturn]] void fail(sqlite3* db)
{
    // The mask cuts an extended code down to its primary one, which is what Failure::busy()
    // compares: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff gives 5, SQLITE_BUSY.
    throw Failure(sqlite3_errmsg(db), sqlite3_errcode(db) & 0xff);
}

// The open connections and the thread that opened each.
struct Opened {
    sqlite3* db;
    std::thread::id thread;
};
std::mutex openedMutex;
std::vector<Opened>& opened()
{
    static auto* list = new std::vector<Opened>; // never destroyed: connections may close at exit
    return *list;
}
} // namespace

void Connection::enlist(sqlite3* db)
{
    if (!db)
        return;
    std::lock_guard lock(openedMutex);
    opened().push_back({db, std::this_thread::get_id()});
}

void Connection::Close::operator()(sqlite3* db) const
{
    {
        // Off the list before closing, so that no walk of the list meets a closed handle. The lock
        // ends with this block and is not held during the close.
        std::lock_guard lock(openedMutex);
        auto& list = opened();
        std::erase_if(list, [db](const Opened& o) { return o.db == db; });
    }
    sqlite3_close_v2(db);
}

std::size_t releaseCachedPages()
{
    auto cached = [](sqlite3* db) {
        int bytes = 0, highest = 0;
        sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &bytes, &highest, 0);
        return static_cast<std::size_t>(std::max(bytes, 0));
    };
    std::size_t freed = 0;
    std::lock_guard lock(openedMutex);
    for (const auto& o : opened()) {
        if (o.thread != std::this_thread::get_id())
            continue;
        const std::size_t before = cached(o.db);
        sqlite3_db_release_memory(o.db);
        const std::size_t after = cached(o.db);
        // The sizes are unsigned: a cache that did not shrink counts as 0 instead of wrapping
        // round.
        freed += before > after ? before - after : 0;
    }
    return freed;
}

Statement::Statement(sqlite3* db, std::string_view sql)
    : db_(db)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        fail(db);
    stmt_.reset(raw);
}

Statement& Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away before the
    // statement runs.
    if (sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        fail(db_);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK)
        fail(db_);
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    if (sqlite3_bind_double(stmt_.get(), index, value) != SQLITE_OK)
        fail(db_);
    return *this;
}

Statement& Statement::bindOptional(int index, const std::optional<std::int64_t>& value)
{
    return value ? bind(index, *value) : bindNull(index);
}

Statement& Statement::bindOptional(int index, const std::optional<std::string>& value)
{
    return value ? bind(index, std::string_view(*value)) : bindNull(index);
}

Statement& Statement::bindNull(int index)
{
    if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK)
        fail(db_);
    return *this;
}

bool Statement::step()
{
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(db_);
}

void Statement::run()
{
    while (step()) { }
}

std::string Statement::text(int column) const
{
    // Text first, then its size: the first call may convert the value, and the byte count is that
    // of the converted text. NULL reads as an empty string here; optionalText tells the two apart.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    int n = sqlite3_column_bytes(stmt_.get(), column);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(stmt_.get(), column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(stmt_.get(), column);
}

std::optional<std::int64_t> Statement::optionalInteger(int column) const
{
    if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL)
        return std::nullopt;
    return integer(column);
}

std::optional<std::string> Statement::optionalText(int column) const
{
    if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL)
        return std::nullopt;
    return text(column);
}

void Statement::reset()
{
    sqlite3_reset(stmt_.get());
    // sqlite3_reset leaves bindings in place; without this, a parameter that the next use does not
    // bind would keep its old value instead of being NULL.
    sqlite3_clear_bindings(stmt_.get());
}

Use Connection::prepared(const char* sql)
{
    auto it = statements_.find(sql);
    if (it == statements_.end())
        it = statements_.emplace(sql, Statement(db_.get(), sql)).first;
    // The map's elements stay put when it grows, so this Use remains valid while other statements
    // are prepared.
    return Use(it->second);
}

void checkpointLogs()
{
    std::lock_guard lock(openedMutex);
    for (const auto& o : opened())
        if (o.thread == std::this_thread::get_id())
            sqlite3_wal_checkpoint_v2(o.db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied before the message is freed; SQLite may leave it null, and then the connection's
        // own error text serves.
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw Failure(text, sqlite3_errcode(db) & 0xff);
    }
}

Transaction::Transaction(Connection& db)
    : db_(db.get())
    , prepared_(&db)
{
    prepared_->prepared("BEGIN IMMEDIATE")->run();
}

Transaction::Transaction(sqlite3* db)
    : db_(db)
{
    exec(db_, "BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    // A failed COMMIT may leave the transaction open; a failed BEGIN leaves
    // none, and then ROLLBACK merely reports that.
    if (open_)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    if (prepared_)
        prepared_->prepared("COMMIT")->run();
    else
        exec(db_, "COMMIT");
    // Reached only when COMMIT succeeded; if it throws, open_ stays true and the destructor rolls
    // back.
    open_ = false;
}

} // namespace platform::sqlite
