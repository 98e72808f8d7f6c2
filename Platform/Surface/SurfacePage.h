#pragma once
// The live page: HTML, style and script, built into the program.
//
// The page follows its server's event stream (polling only where the stream
// fails) and shows each activity on screen as the lock screen and the
// Dynamic Island show it, headed by its application's name and icon, with a
// dismiss control. Activating a link asks the server to open it; the page
// never navigates to a URL from an activity. Requests that change anything
// carry the page's key that the page was served with. It follows the
// system's colour scheme until the user picks one, and remembers the pick.

#include <string>

namespace platform::surface {

// The page for one run of the server; `nonce` admits its one script.
std::string surfacePage(const std::string& key, const std::string& nonce);

// The Content-Security-Policy header that goes with it: that script, inline
// styles, images from data: URIs, requests to its own origin, nothing else.
std::string surfacePagePolicy(const std::string& nonce);

} // namespace platform::surface
