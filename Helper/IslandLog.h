#pragma once
// The lines of the diagnostic log "island-helper.log".

#include <chrono>
#include <string>
#include <string_view>

// The moment in UTC with whole seconds: YYYY-MM-DDThh:mm:ssZ.
std::string logTimestamp(std::chrono::system_clock::time_point when);

// One entry: the timestamp, a space, the message unchanged (line feeds and
// all), a line feed.
std::string logLine(std::chrono::system_clock::time_point when, std::string_view message);
