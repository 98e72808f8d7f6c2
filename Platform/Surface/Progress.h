#pragma once
// Reading an activity's trail as progress, for a progress bar the surfaces
// add of their own accord: "64%" is 64, "3/4" is 75. Anything else is no
// progress: other text, a percentage outside 0 to 100, a fraction whose
// denominator is zero or less or whose numerator is above it.

#include <optional>
#include <string_view>

namespace platform::surface {

// The progress in whole percent, rounded; none when the trail is not one.
std::optional<int> progressPercent(std::string_view trail);

} // namespace platform::surface
