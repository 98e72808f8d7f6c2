#include "ActivityKit/StoreSchema.h"

#include "ActivityKit/ActivityStore.h"
#include "ActivityKit/DateText.h"
#include "ActivityKit/StoreFolder.h"
#include "ActivityKit/StoreRows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace platform::store {

namespace fs = std::filesystem;

namespace {

// The journal's numbers are its rowids: the trim removes only the oldest
// events, and a run of refusals is counted in its last event, so the newest
// row is never deleted and a number is never handed out twice without
// AUTOINCREMENT's bookkeeping page, which every change would write.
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
    seq INTEGER PRIMARY KEY,
    time INTEGER NOT NULL,                  -- commit time, UTC microseconds
    event TEXT NOT NULL,
    id TEXT,
    type TEXT NOT NULL,
    details TEXT NOT NULL                   -- JSON object
);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT OR IGNORE INTO settings VALUES ('enabled', 1);
PRAGMA user_version = 2;
)";

// From the unnumbered layout: the journal renumbered by rowid, the revision
// row gone (a connection's data_version tells a change now).
const char* fromUnnumbered = R"(
CREATE TABLE journal_renumbered (
    seq INTEGER PRIMARY KEY,
    time INTEGER NOT NULL,
    event TEXT NOT NULL,
    id TEXT,
    type TEXT NOT NULL,
    details TEXT NOT NULL
);
INSERT INTO journal_renumbered SELECT seq, time, event, id, type, details FROM journal;
DROP TABLE journal;
ALTER TABLE journal_renumbered RENAME TO journal;
DELETE FROM settings WHERE key = 'revision';
PRAGMA user_version = 2;
)";

// A log this long is written back into the database at the next commit even
// when no quiet spell came to do it (see releaseStoreMemory).
constexpr int checkpointAtFrames = 2000;

int checkpointWhenLong(void*, sqlite3* db, const char* name, int frames)
{
    if (frames >= checkpointAtFrames)
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

int userVersion(sqlite::Connection& db)
{
    sqlite::Statement q(db.get(), "PRAGMA user_version");
    return q.step() ? static_cast<int>(q.integer(0)) : 0;
}

[[noreturn]] void refuseNewer(const fs::path& file, int version)
{
    throw sqlite::Failure(file.string() + " has layout " + std::to_string(version) +
        ", made by a newer version of the Live Activity service; this one reads layout " +
        std::to_string(layoutVersion) + " and older");
}

// Whether the tables are all there in this layout, found by reading alone: a
// reader must not wait for another process's write to learn that. A file
// that is not a database, or is damaged, throws.
bool schemaInPlace(sqlite::Connection& db, const fs::path& file)
{
    {
        sqlite::Statement mode(db.get(), "PRAGMA journal_mode");
        if (!mode.step() || mode.text(0) != "wal")
            return false;
    }
    if (int version = userVersion(db); version > layoutVersion)
        refuseNewer(file, version);
    else if (version != layoutVersion)
        return false;
    sqlite::Statement tables(db.get(),
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' "
        "AND name IN ('activities', 'journal', 'settings')");
    if (!tables.step() || tables.integer(0) != 3)
        return false;
    sqlite::Statement settings(db.get(), "SELECT count(*) FROM settings WHERE key = 'enabled'");
    return settings.step() && settings.integer(0) == 1;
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
            // Read again under the lock: another process may have made or
            // brought the tables up to date meanwhile.
            const int version = userVersion(db);
            if (version > layoutVersion)
                refuseNewer(file, version);
            if (version == 0) {
                bool unnumbered = false;
                {
                    sqlite::Statement old(db.get(), "SELECT count(*) FROM sqlite_master WHERE name = 'journal'");
                    unnumbered = old.step() && old.integer(0) == 1;
                } // finished before its table is dropped
                if (unnumbered)
                    sqlite::exec(db.get(), fromUnnumbered);
            }
            sqlite::exec(db.get(), schema);
            tx.commit();
            announceCommit(commitMarker(file.parent_path()));
            return;
        } catch (const sqlite::Failure& e) {
            if (!e.busy() || std::chrono::steady_clock::now() >= deadline)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool damaged(const sqlite::Failure& e)
{
    return e.code == SQLITE_NOTADB || e.code == SQLITE_CORRUPT;
}

sqlite::Connection connect(const fs::path& file)
{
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
    // No checkpoint inside a commit on the path every change takes: the log
    // goes back into the database once work has settled, or when it grows
    // long all the same.
    sqlite3_wal_hook(db.get(), checkpointWhenLong, nullptr);
    return db;
}

// A name beside the store for a damaged one, kept for a bug report.
fs::path asideName(const fs::path& file)
{
    std::string stamp = utcText(std::chrono::system_clock::now()); // 2026-12-20T04:18:30.123456Z
    for (char& c : stamp)
        if (c == ':')
            c = '-';
    return file.string() + ".corrupt-" + stamp;
}

// Moves a damaged store out of the way, its log with it; none when what is
// there now is no longer the file found damaged (someone else moved it).
std::optional<fs::path> moveAside(const fs::path& file, const std::optional<FileIdentity>& found)
{
    if (!found || identityOf(file) != found)
        return std::nullopt;
    const fs::path aside = asideName(file);
    if (::rename(file.c_str(), aside.c_str()) != 0)
        return std::nullopt;
    ::rename((file.string() + "-wal").c_str(), (aside.string() + "-wal").c_str());
    ::unlink((file.string() + "-shm").c_str());
    return aside;
}

} // namespace

std::optional<FileIdentity> identityOf(const fs::path& path)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity {st.st_dev, st.st_ino};
}

StoreIdentity identityOfStore(const fs::path& folder)
{
    const fs::path file = folder / ActivityStore::fileName;
    return {identityOf(file), identityOf(file.string() + "-shm")};
}

void letGoOfReplaced(sqlite::Connection& db)
{
    if (!db)
        return;
    int keep = 1;
    sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
    db.reset();
}

fs::path commitMarker(const fs::path& folder)
{
    fs::path marker = folder / ActivityStore::fileName;
    marker += "-commit";
    return marker;
}

void announceCommit(const fs::path& marker)
{
    if (::utimensat(AT_FDCWD, marker.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return;
    // Its making wakes the watches as well.
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
}

namespace {

// The store in `file` with its tables in place, looked at page by page.
sqlite::Connection openChecked(const fs::path& file)
{
    auto db = connect(file);
    if (!schemaInPlace(db, file))
        createSchema(db, file);
    // A damaged page shows only when read: look at every page once, while
    // the store is small and this process is starting.
    sqlite::Statement check(db.get(), "PRAGMA quick_check(1)");
    if (check.step() && check.text(0) != "ok")
        throw sqlite::Failure(file.string() + " is damaged: " + check.text(0), SQLITE_CORRUPT);
    return db;
}

} // namespace

sqlite::Connection openStore(const fs::path& folder)
{
    prepareFolder(folder);
    fs::path file = folder / ActivityStore::fileName;
    checkDatabaseFile(file);
    const auto opened = identityOf(file);
    try {
        return openChecked(file);
    } catch (const sqlite::Failure& e) {
        if (!damaged(e))
            throw;
        // Looked at once more a moment later, so that a store caught while
        // another process makes it is never taken for a damaged one.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        try {
            return openChecked(file);
        } catch (const sqlite::Failure& again) {
            if (!damaged(again))
                throw;
        }
        const std::string why = e.what();
        const auto aside = moveAside(file, opened);
        auto fresh = connect(file);
        if (!schemaInPlace(fresh, file))
            createSchema(fresh, file);
        if (aside) {
            sqlite::Transaction tx(fresh);
            noteEvent(fresh, std::chrono::system_clock::now(), "reset", std::nullopt, "",
                {{"error", "The store could not be read (" + why + "); a fresh one was made"},
                    {"keptAs", aside->filename().string()}});
            tx.commit();
            announceCommit(commitMarker(folder));
        }
        return fresh;
    }
}

} // namespace platform::store
