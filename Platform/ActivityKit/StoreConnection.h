#pragma once
// One connection of an ActivityStore to its file, opened on first use.
// Internal to ActivityKit.

#include "ActivityKit/ActivityStore.h"
#include "ActivityKit/Sqlite.h"

#include <filesystem>
#include <string>

namespace platform {

struct ActivityStore::Connection {
    sqlite::Connection db;
    std::string problem;

    // The open store, opening it if need be; null with `problem` set when it
    // cannot be used.
    sqlite3* get(const std::filesystem::path& folder);
};

} // namespace platform
