#pragma once
// Reading an activity's trail as progress, for the progress bar or value
// that a surface adds of its own accord. One rule for every surface:
//
// - "N%" or "N/M", blanks (spaces, tabs) allowed around and between the
//   parts: "64%", " 12.5 % ", " 3 / 7 ".
// - N and M are decimal numbers: digits with at most one fraction part
//   ("12.5"); no sign, no exponent, at most 15 digits each.
// - A percentage is 0 to 100; a fraction has 0 <= N <= M and M > 0.
// - The percent is rounded down, so that a full bar (100) shows only when
//   the trail says the work is done: "199/200" is 99, "2/3" is 66.
// - Anything else is no progress: other text, "101%", "5/4", "3/0".

#include <optional>
#include <string_view>

namespace platform::presentations {

// The progress in whole percent, 0 to 100; none when the trail is not one.
std::optional<int> progressPercent(std::string_view trail);

} // namespace platform::presentations
