#pragma once
// From the store's activities to the island's items.
//
// On every `refresh` (the store watch's `changed`, and once at start) the
// model reads the listed activities and asks the widget extension, through
// the one long-lived client, for the presentations of each one whose records
// changed since it last asked (an unchanged activity is not drawn again).
// It answers what changed for the island: whether anything it shows is
// different, which activities appeared for the first time (the window opens
// them for a moment) and which left.
//
// Failures keep what is on screen: a store that cannot be read for a moment
// leaves the items as they were, and an activity the extension does not draw
// keeps its last drawing (one it was never drawn is left out). Each kind of
// failure is told once on `log`.

#include "Island/IslandScene.h"

#include "ActivityKit/Activity.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class ActivityStore;
}

namespace platform::island {

// The extension's answer for one activity: its JSON line, or none with why.
struct DrawnPresentations {
    std::optional<std::string> json;
    std::string error;
};

struct ModelServices {
    // The listed activities (active or stale), in any order; raises
    // ActivityError when the store cannot be read.
    std::function<std::vector<ActivityRecord>()> listed;
    // The extension's presentations of one activity (both records as JSON).
    std::function<DrawnPresentations(const std::string& attributes, const std::string& contentState)>
        presentations;
};

// The store's listing and one long-lived extension process at `extension`
// (kept alive by the services, started on first use).
ModelServices storeServices(ActivityStore& store, const std::string& extension);

struct ModelChange {
    bool changed = false; // the items differ from before
    std::vector<std::string> appeared; // ids shown for the first time
    std::vector<std::string> left; // ids no longer shown
};

class IslandModel {
public:
    explicit IslandModel(ModelServices services, std::ostream* log = nullptr);
    ~IslandModel();
    IslandModel(const IslandModel&) = delete;
    IslandModel& operator=(const IslandModel&) = delete;

    ModelChange refresh();

    // What the island shows now, in the store's order; hand them to
    // IslandScene::setItems.
    const std::vector<IslandItem>& items() const { return items_; }

private:
    struct Drawn;
    void tell(bool& told, const std::string& line);

    ModelServices services_;
    std::ostream* log_;
    std::vector<IslandItem> items_;
    std::vector<Drawn> drawn_; // beside items_: the records each was drawn from
    bool toldStore_ = false;
    bool toldExtension_ = false;
};

// The accessible name of an activity: "Quenlark: Building Quenlark, 3/7",
// from the attributes' name and the presentations' title and trail; parts
// that are empty are left out ("Quenlark: Building", "Building Quenlark").
std::string accessibleNameOf(const std::string& appName, const std::string& title, const std::string& trail);

} // namespace platform::island
