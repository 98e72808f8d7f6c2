#pragma once
// An activity's presentations, from the widget extension's answer, laid out
// as the platform shows them: the lock-screen card and the Dynamic Island's
// expanded, compact and minimal forms, each its own HTML fragment; and one
// self-contained page of all of them, for `activityctl render`.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <vector>

namespace platform::surface {

// One activity's presentations, from the extension's answer.
struct RenderedPresentations {
    std::string lockScreen; // the lock-screen card
    std::string expanded; // the Dynamic Island, expanded
    std::string compact; // the Dynamic Island, compact (leading and trailing)
    std::string minimal; // the Dynamic Island, minimal
    std::string error; // the extension's error, or what was wrong with its answer
    // URLs a user can activate in these presentations: the widget URL and
    // link destinations. The live surface opens only these.
    std::vector<std::string> destinations;
    // The application's name, as the extension's answer gives it, or empty.
    std::string appName;
    // The first icon image of the lock screen (the application's, where it
    // has one), as a data: URI, or empty.
    std::string appIcon;
    // The trail read as progress (Presentations/Progress.h), which the lock
    // screen and the expanded island then show as a thin bar under the
    // title: the surface's own addition, the trees stay as they are.
    std::optional<int> progress;
};

RenderedPresentations renderPresentations(const boost::json::value& envelope);

// One self-contained page: the lock screen and the Dynamic Island's
// expanded, compact and minimal presentations side by side, on a dark and a
// light background. No script; images are embedded.
std::string renderDocument(const boost::json::value& envelope, const std::string& title);

} // namespace platform::surface
