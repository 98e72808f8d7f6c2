#pragma once
// Moments as people type them after `--since`, read in UTC (the journal's
// table shows UTC): what journalctl users write, less its local time.
//
//   2026-12-20 04:18:30     2026-12-20T04:18:30.5Z     2026-12-20
//   04:18 or 04:18:30 (today)     now     today     yesterday
//   a while ago: -10m, 10m, "10 min ago", "2 hours ago", 1h30m
//
// Units of a while: s, sec, second(s); m, min, minute(s); h, hour(s);
// d, day(s); w, week(s). Anything else reads as nothing.

#include <chrono>
#include <optional>
#include <string_view>

namespace platform::activityctl {

std::optional<std::chrono::system_clock::time_point> parseMoment(
    std::string_view text, std::chrono::system_clock::time_point now);

} // namespace platform::activityctl
