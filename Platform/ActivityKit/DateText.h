#pragma once
// Moments as the service writes them for people and other programs: UTC with
// microseconds, "2026-12-20T04:18:30.123456Z".

#include "ActivityKit/Activity.h"

#include <cstdint>
#include <string>

namespace platform {

std::string utcText(Date date);

// Whole microseconds since 1970, the store's form of a moment. Numbers
// beyond the range of a Date read as its first or last moment.
std::int64_t microsSinceEpoch(Date date);
Date dateFromMicros(std::int64_t micros);

} // namespace platform
