#pragma once
// The folder the store lives in, and the checks that keep it the user's own.
// Internal to ActivityKit.

#include <filesystem>

namespace platform::store {

// Makes the folder (mode 0700) when it is missing and checks that it is
// ours and private: a real folder (links above it are fine), owned by this
// user, closed to everyone else. Throws sqlite::Failure with a plain
// description when it is not.
void prepareFolder(const std::filesystem::path& folder);

// The database file, where it exists, is a regular file of this user's, not
// a link. In a private folder nobody else can put one there in between.
void checkDatabaseFile(const std::filesystem::path& file);

} // namespace platform::store
