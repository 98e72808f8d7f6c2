#pragma once
// The rules that every back end of the Live Activity service applies alike:
// when an activity counts as stale or has left the screen, how an end's
// dismissal policy turns into a moment, and when a request is refused.
//
// States are worked out when read, from what was stored and the time now, so
// that nothing has to wake up when a stale date or a dismissal date passes.

#include "ActivityKit/Activity.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::activityrules {

// A content state whose JSON form is longer than this is refused.
inline constexpr std::size_t maxContentStateBytes = 4096;
// At most this many activities of one type are listed at a time.
inline constexpr std::size_t maxListedPerType = 5;
// The longest an ended activity stays on screen.
inline constexpr std::chrono::hours maxTimeOnScreenAfterEnd {4};

// What a reader sees now, given what is stored. `stored` is active, stale
// (as set by hand in tests), ended or dismissed.
ActivityState effectiveState(
    ActivityState stored, std::optional<Date> staleDate, std::optional<Date> dismissalDate, Date now);

// Listed activities are the ones a program still drives.
inline bool isListed(ActivityState state)
{
    return state == ActivityState::active || state == ActivityState::stale;
}

// Still drawn: listed, or ended and not yet gone.
inline bool isOnScreen(ActivityState state)
{
    return isListed(state) || state == ActivityState::ended;
}

// What an end stores: ended until a date, or dismissed at once.
struct EndOutcome {
    ActivityState state; // ended or dismissed
    std::optional<Date> dismissalDate; // set when ended
};
EndOutcome endOutcome(const ActivityUIDismissalPolicy& policy, Date now);

// Why content of this size is refused, or none when it is taken.
std::optional<std::string> contentRefusal(std::size_t contentStateBytes);

// Why a request is refused, or none when it may go ahead.
std::optional<std::string> refusal(
    std::string_view type, std::size_t contentStateBytes, std::size_t listedOfType);

// "default", "immediate" or "after", as the journal names a policy.
std::string_view toString(ActivityUIDismissalPolicy::Kind kind);

} // namespace platform::activityrules
