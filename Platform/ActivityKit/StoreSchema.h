#pragma once
// The store's tables, and opening the store with them in place. Internal to
// ActivityKit.

#include "ActivityKit/Sqlite.h"

#include <filesystem>

namespace platform::store {

// Long enough to ride out another process's write, short enough that a
// wedged store shows up as a failure rather than a hang.
inline constexpr int busyTimeoutMs = 5000;

// Opens the store in `folder` (made and checked first), creating its tables
// where they are missing; throws sqlite::Failure with a plain description.
sqlite::Connection openStore(const std::filesystem::path& folder);

} // namespace platform::store
