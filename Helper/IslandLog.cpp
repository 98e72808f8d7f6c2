/*
 * Formats log entries as text; writing them to the file is left to the caller.
 */
#include "Helper/IslandLog.h"

#include <cstdio>
#include <ctime>

std::string logTimestamp(std::chrono::system_clock::time_point when)
{
    // Floored first, so a fraction is always dropped towards the past: half a second before 1970
    // gives 23:59:59, not 00:00:00.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    std::tm utc {};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string logLine(std::chrono::system_clock::time_point when, std::string_view message)
{
    std::string line = logTimestamp(when);
    line += ' ';
    line += message;
    line += '\n';
    return line;
}
