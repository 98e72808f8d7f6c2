#pragma once
// The island drawn once, off screen, to a PNG: for tests, for screenshots
// and for a user's bug report. No display is needed.

#include "Island/IslandScene.h"

#include <filesystem>
#include <optional>
#include <string>

namespace platform {
class ActivityStore;
}

namespace platform::island {

struct SnapshotOptions {
    std::filesystem::path output {}; // FILE.png
    bool expanded = false;
    double scale = 1; // device pixels per point (2 on a dense screen)
};

// Writes the scene as it is to a PNG cropped to the island (with a few
// points of transparent margin); none on success, else why, in plain words.
std::optional<std::string> writeSnapshot(const IslandScene& scene, const SnapshotOptions& options);

// `activityctl island --snapshot`: the activities listed in `store`, drawn
// through the extension at `extension`, written as above. An empty store is
// a failure ("no activity is listed"), not an empty picture.
std::optional<std::string> snapshotIsland(
    ActivityStore& store, const std::string& extension, const SnapshotOptions& options);

} // namespace platform::island
