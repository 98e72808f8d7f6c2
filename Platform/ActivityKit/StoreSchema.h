#pragma once
// The store's tables, and opening the store with them in place. Internal to
// ActivityKit.

#include "ActivityKit/Sqlite.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace platform::store {

// Long enough to ride out another process's write, short enough that a
// wedged store shows up as a failure rather than a hang.
inline constexpr int busyTimeoutMs = 5000;

// The layout of the tables, kept in the file's user_version. 0 is a store
// from before the layout was numbered (its journal numbered with
// AUTOINCREMENT, a revision row among the settings); it is brought to the
// current layout when opened. A store of a later layout is refused: this
// program cannot know what it holds.
inline constexpr int layoutVersion = 2;

// Where a file sits on its disk: a path that names another file now (the
// store deleted, or made anew by someone else) has another identity.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of what `path` names now; none when it names nothing.
std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

// The files an open connection depends on: the database and its
// shared-memory index (which exists as long as any connection is open).
struct StoreIdentity {
    std::optional<FileIdentity> database;
    std::optional<FileIdentity> index;
    bool operator==(const StoreIdentity&) const = default;
};
StoreIdentity identityOfStore(const std::filesystem::path& folder);

// Closes a connection to a store that was replaced underneath. A connection
// that closes last normally deletes the log and index by their names, which
// belong to the new store now: this one leaves them.
void letGoOfReplaced(sqlite::Connection& db);

// Opens (or creates) the store in `folder` (made and checked first), creating
// its tables where they are missing; throws sqlite::Failure with a plain
// description. A store that is not a database, or is damaged, is moved aside
// (as activities.sqlite3.corrupt-<UTC time>, kept for a bug report) and a
// fresh one made in its place, with a line in its journal: it held only what
// was on screen.
sqlite::Connection openStore(const std::filesystem::path& folder);

// The file in `folder` that writers touch after each commit (see
// StoreWatch.cpp).
std::filesystem::path commitMarker(const std::filesystem::path& folder);
// Touches `marker`: a watch then wakes knowing that the commit is visible.
// Never fails a write: a marker that cannot be touched only makes a watch
// late.
void announceCommit(const std::filesystem::path& marker);

} // namespace platform::store
