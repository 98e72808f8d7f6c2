#pragma once
// The folder the store lives in, and the checks that keep it the user's own.
// Internal to ActivityKit.

#include <filesystem>

namespace platform::store {

// Makes the folder (mode 0700) when it is missing and checks that it is
// ours; throws sqlite::Failure with a plain description when it is not.
void prepareFolder(const std::filesystem::path& folder);

} // namespace platform::store
