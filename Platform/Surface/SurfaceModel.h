#pragma once
// What the live page shows: the activities on screen, each with its
// presentations as drawn by the widget extension, and a generation that
// moves whenever what a page would see changes. No sockets here: the
// server's routes and event streams read this, and tests drive it with a
// store and a stand-in presenter.
//
// It follows the store by its revision: a look at an unchanged revision
// costs one query and draws nothing. An activity whose record is unchanged
// keeps the presentations it was drawn with, so the extension is asked only
// about what is new. Staleness and the end of an ended activity's time on
// screen come with time alone, without a revision of their own, so a look
// also lists again once a couple of seconds have passed.

#include "ActivityKit/Activity.h"
#include "Extension/ExtensionClient.h"
#include "Surface/PresentationPage.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class ActivityStore;
}

namespace platform::surface {

class SurfaceModel {
public:
    // Asks the widget extension for an activity's presentations.
    using Presenter =
        std::function<extension::ExtensionAnswer(const std::string& attributes, const std::string& contentState)>;
    using Clock = std::chrono::steady_clock;
    static constexpr auto relistEvery = std::chrono::seconds(2);

    // One activity as the page last saw it.
    struct Shown {
        ActivityRecord record;
        RenderedPresentations presentations;
    };

    SurfaceModel(ActivityStore& store, Presenter presenter);

    // Brings what is shown up to date with the store (`relist`: whatever
    // its revision says); true when a page would see a change. Raises
    // ActivityError when the store cannot be read, and then keeps what it
    // showed.
    bool refresh(bool relist = false, Clock::time_point now = Clock::now());

    std::int64_t generation() const { return generation_; }
    const std::vector<Shown>& shown() const { return shown_; }
    // The activity `id` as shown, or null.
    const Shown* find(std::string_view id) const;

    // {"generation": G, "activities": [{"id", "type", "activityState",
    // "name", "icon", and "lockScreen", "expanded", "compact", "minimal" as
    // HTML, or "error"}]}
    boost::json::object activitiesJson() const;

private:
    RenderedPresentations present(const ActivityRecord& record);

    ActivityStore& store_;
    Presenter presenter_;
    std::vector<Shown> shown_;
    std::int64_t generation_ = 0;
    std::optional<std::int64_t> revision_;
    Clock::time_point listedAt_;
};

} // namespace platform::surface
