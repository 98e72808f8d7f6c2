#pragma once
// Opening a URL through the user's opener, in place of NSWorkspace's
// openURL. The opener is `xdg-open` unless LIVE_ACTIVITIES_OPENER names
// another program. It is spawned directly with the URL as its one argument:
// no shell ever sees the URL.

#include <string>
#include <string_view>

namespace platform {

// The program that opens URLs for this user.
std::string urlOpener();

struct OpenURLResult {
    bool started = false;
    std::string error; // why the opener did not start
};

// Starts the opener for `url` and returns without waiting for it; the
// opener's exit is collected in the background (one thread watches every
// opener this process started, however many there are). A URL that is empty, that
// holds a NUL or a line break, or that begins with "-" (which an opener
// would read as an option) is not handed over.
OpenURLResult openURL(std::string_view url);

} // namespace platform
