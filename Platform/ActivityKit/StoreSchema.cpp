#include "ActivityKit/StoreSchema.h"

#include "ActivityKit/ActivityStore.h"
#include "ActivityKit/StoreFolder.h"

#include <chrono>
#include <string>
#include <thread>

namespace platform::store {

namespace fs = std::filesystem;

namespace {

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

} // namespace

namespace {

// Whether the tables and settings are all there, found by reading alone: a
// reader must not wait for another process's write to learn that.
bool schemaInPlace(sqlite::Connection& db)
try {
    {
        sqlite::Statement mode(db.get(), "PRAGMA journal_mode");
        if (!mode.step() || mode.text(0) != "wal")
            return false;
    }
    sqlite::Statement tables(db.get(),
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' "
        "AND name IN ('activities', 'journal', 'settings')");
    if (!tables.step() || tables.integer(0) != 3)
        return false;
    sqlite::Statement settings(
        db.get(), "SELECT count(*) FROM settings WHERE key IN ('enabled', 'revision')");
    return settings.step() && settings.integer(0) == 2;
} catch (const sqlite::Failure&) {
    return false; // a file still being made: the writing path finds out
}

void createSchema(sqlite::Connection& db, const fs::path& file)
{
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
            sqlite::Transaction tx(db);
            sqlite::exec(db.get(), schema);
            tx.commit();
            return;
        } catch (const sqlite::Failure& e) {
            if (!e.busy() || std::chrono::steady_clock::now() >= deadline)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

sqlite::Connection openStore(const fs::path& folder)
{
    prepareFolder(folder);
    fs::path file = folder / ActivityStore::fileName;
    checkDatabaseFile(file);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite::Connection db(raw);
    if (rc != SQLITE_OK)
        throw sqlite::Failure(
            file.string() + " cannot be opened: " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    sqlite3_busy_timeout(db.get(), busyTimeoutMs);
    sqlite3_extended_result_codes(db.get(), 1);
    // In WAL mode a commit survives the process that made it without waiting
    // for the disk; only a crash of the whole system may lose the last ones,
    // and this store lives for one session.
    sqlite::exec(db.get(), "PRAGMA synchronous=NORMAL");
    // A write touches a dozen pages or so; SQLite's default of 2 MB of cache
    // per connection would only fill up with journal pages read once, in a
    // program that keeps its connection for hours.
    sqlite::exec(db.get(), "PRAGMA cache_size=-256");
    if (!schemaInPlace(db))
        createSchema(db, file);
    return db;
}

} // namespace platform::store
