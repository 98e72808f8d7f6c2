/*
 * Works out states, dismissal moments and refusals from the arguments alone. The time is handed in
 * rather than read, so the same stored values and the same moment give the same answer. A date
 * equal to now has already passed. Refusals come back as text, which the caller can raise, record
 * or both.
 */
#include "ActivityKit/ActivityRules.h"

namespace platform::activityrules {

ActivityState effectiveState(
    ActivityState stored, std::optional<Date> staleDate, std::optional<Date> dismissalDate, Date now)
{
    switch (stored) {
    case ActivityState::active:
        return staleDate && *staleDate <= now ? ActivityState::stale : ActivityState::active;
    case ActivityState::ended:
        // An ended record without a dismissal date counts as dismissed.
        return dismissalDate && *dismissalDate > now ? ActivityState::ended : ActivityState::dismissed;
    case ActivityState::stale:
    case ActivityState::dismissed:
    case ActivityState::pending:
        break;
    }
    return stored;
}

EndOutcome endOutcome(const ActivityUIDismissalPolicy& policy, Date now)
{
    auto longest = now + std::chrono::duration_cast<Date::duration>(maxTimeOnScreenAfterEnd);
    switch (policy.kind()) {
    case ActivityUIDismissalPolicy::Kind::immediate:
        return {ActivityState::dismissed, std::nullopt};
    case ActivityUIDismissalPolicy::Kind::after:
        if (policy.date() <= now)
            return {ActivityState::dismissed, std::nullopt};
        // Ended at 12:00 with a date of 18:00, it leaves at 16:00; with 13:00 it keeps 13:00.
        return {ActivityState::ended, std::min(policy.date(), longest)};
    case ActivityUIDismissalPolicy::Kind::byDefault:
        break;
    }
    return {ActivityState::ended, longest};
}

std::optional<std::string> contentRefusal(std::size_t contentStateBytes)
{
    if (contentStateBytes > maxContentStateBytes)
        return "The content state is " + std::to_string(contentStateBytes) +
            " bytes in its JSON form; at most " + std::to_string(maxContentStateBytes) +
            " bytes are allowed.";
    return std::nullopt;
}

std::optional<std::string> refusal(
    std::string_view type, std::size_t contentStateBytes, std::size_t listedOfType)
{
    if (auto tooBig = contentRefusal(contentStateBytes))
        return tooBig;
    // The count leaves out the new activity: with four listed a fifth goes ahead, with five listed
    // the request is refused. Size is checked first, so it is the reason given when both limits
    // are broken.
    if (listedOfType >= maxListedPerType)
        return "There are already " + std::to_string(listedOfType) + " activities of type " +
            std::string(type) + "; end one before requesting another.";
    return std::nullopt;
}

std::string_view toString(ActivityUIDismissalPolicy::Kind kind)
{
    switch (kind) {
    case ActivityUIDismissalPolicy::Kind::immediate:
        return "immediate";
    case ActivityUIDismissalPolicy::Kind::after:
        return "after";
    case ActivityUIDismissalPolicy::Kind::byDefault:
        break;
    }
    return "default";
}

} // namespace platform::activityrules
