#pragma once
// What `activityctl watch` writes: one line for what is on screen, for a
// status bar or a script that reads our standard output.
//
// Two forms:
// - json: one object a line, {"activities": [...]}, the most relevant
//   activity first (highest relevance score, then the newest, as the island
//   orders them), each as its presentations show it.
// - waybar: the object a waybar custom module with "return-type": "json"
//   reads, for the most relevant activity: `text` its compact presentation
//   (the trail, or the title where the trail is empty), `alt` its symbol
//   (for the module's format-icons), `tooltip` its title and lines (and the
//   titles of the others), `class` its keyline tint and its state, and
//   `percentage` the trail as progress where it is one. Nothing listed is an
//   empty text, which waybar takes as "hide the module". Waybar reads `text`
//   and `tooltip` as Pango markup, so every text from an activity is escaped
//   for it: a title cannot restyle the bar.
//
// Plain functions of values; the command (WatchCommand.cpp) reads the store
// and asks the extension.

#include "Foundation/Names.h"
#include "Presentations/ActivityView.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::activityctl {

enum class WatchFormat { json, waybar };

// --format's words.
inline constexpr Named<WatchFormat> watchFormatNames[] = {
    {"json", WatchFormat::json},
    {"waybar", WatchFormat::waybar},
};
constexpr std::span<const Named<WatchFormat>> nameTable(WatchFormat)
{
    return watchFormatNames;
}

std::optional<WatchFormat> watchFormatOf(std::string_view name);

// One listed activity as the feed shows it.
struct WatchedActivity {
    std::string id;
    std::string type;
    std::string activityState; // "active", "stale"
    double relevanceScore = 0;
    long long order = 0; // request order: larger is newer
    presentations::ActivityView view;
};

// The most relevant first; equal scores, the newest first.
void orderByRelevance(std::vector<WatchedActivity>& activities);

// The line (without its line feed) for `activities`, already in order.
std::string watchLine(WatchFormat format, const std::vector<WatchedActivity>& activities);

// `text` with Pango markup's special characters written as entities.
std::string markupEscaped(std::string_view text);

} // namespace platform::activityctl
