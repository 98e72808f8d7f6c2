#pragma once
// The parts of an ActivityStore that its service side and its user's side
// share: the main thread's connection, and what was last seen of each
// activity. Internal to ActivityKit.

#include "ActivityKit/ActivityStore.h"
#include "ActivityKit/Sqlite.h"
#include "ActivityKit/StoreRows.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace platform {

// One connection to the store's file, opened on first use.
struct ActivityStore::Connection {
    sqlite::Connection db;
    std::string problem;

    // The open store, opening it if need be; null with `problem` set when it
    // cannot be used.
    sqlite::Connection* get(const std::filesystem::path& folder);
};

// What this store last saw of each activity, for activityState(): written
// by whichever thread wrote or read the activity last.
struct ActivityStore::Standings {
    std::mutex mutex;
    std::unordered_map<std::string, store::Standing> byId;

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
};

} // namespace platform
