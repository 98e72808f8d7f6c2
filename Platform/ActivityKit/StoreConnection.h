#pragma once
// The parts of an ActivityStore that its service side and its user's side
// share: the main thread's connection, and what was last seen of each
// activity. Internal to ActivityKit.

#include "ActivityKit/ActivityStore.h"
#include "ActivityKit/Sqlite.h"
#include "ActivityKit/StoreRows.h"
#include "ActivityKit/StoreSchema.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace platform {

namespace store {
// Moved on by anything in this process that finds the store replaced
// underneath (a watch, woken by the folder's events): every other
// connection of the process then looks at once rather than at its next
// tick.
extern std::atomic<std::uint64_t> replacementsSeen;
} // namespace store

// One connection to the store's file, opened on first use.
struct ActivityStore::Connection {
    // How often a long-lived connection looks whether its path still names
    // the file it has open.
    static constexpr std::chrono::seconds identityCheckEvery {2};

    sqlite::Connection db;
    std::string problem;
    // What the path named when the connection was opened.
    store::StoreIdentity identity;
    std::chrono::steady_clock::time_point checkedAt;
    std::uint64_t replacementsAtCheck = 0;
    // Commits made through this connection: its data_version counts only
    // other connections' commits.
    std::int64_t ownCommits = 0;

    // Set when the store was found removed underneath: until something is
    // written, reading does not make it again (a surface would otherwise
    // bring back what the user deleted) and finds it empty.
    bool gone = false;

    // The open store, opening it if need be; null with `problem` set when it
    // cannot be used, or when it is gone and `create` is false.
    sqlite::Connection* get(const std::filesystem::path& folder, bool create = true);

    // Lets the connection go when the store's path no longer names the file
    // it has open (deleted, or made anew by another process): looked at when
    // `now` is true, when something in this process saw a replacement, and
    // otherwise every identityCheckEvery. True when it let go.
    bool dropIfReplaced(const std::filesystem::path& folder, bool now);
};

// What this store last saw of each activity, for activityState(): written
// by whichever thread wrote or read the activity last. It holds only while
// no other connection has committed since: `version` is the main
// connection's data_version when the entries were last known good.
struct ActivityStore::Standings {
    std::mutex mutex;
    std::unordered_map<std::string, store::Standing> byId;
    std::optional<std::int64_t> version;

    void note(const std::string& id, const std::optional<store::Standing>& standing)
    {
        std::lock_guard lock(mutex);
        if (standing)
            byId.insert_or_assign(id, *standing);
        else
            byId.erase(id);
    }
    std::optional<store::Standing> find(const std::string& id)
    {
        std::lock_guard lock(mutex);
        auto it = byId.find(id);
        return it == byId.end() ? std::nullopt : std::optional<store::Standing>(it->second);
    }
    // Whether the entries still hold at data_version `now`; when they may
    // not, they are dropped and hold from `now` on as they are noted again.
    bool holdAt(std::int64_t now)
    {
        std::lock_guard lock(mutex);
        if (version == now)
            return true;
        byId.clear();
        version = now;
        return false;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        byId.clear();
        version.reset();
    }
};

} // namespace platform
