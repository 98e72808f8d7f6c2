#pragma once
// The live page: HTML, style and script, built into the program.
//
// The page polls its server for the activities on screen and shows each as
// the lock screen and the Dynamic Island show it, with a dismiss control.
// Activating a link asks the server to open it; the page never navigates to
// a URL from an activity. Requests that change anything carry the per-run
// token that the page was served with.

#include <string>

namespace platform::surface {

// The page for one run of the server; `nonce` admits its one script.
std::string surfacePage(const std::string& token, const std::string& nonce);

// The Content-Security-Policy header that goes with it: that script, inline
// styles, images from data: URIs, requests to its own origin, nothing else.
std::string surfacePagePolicy(const std::string& nonce);

} // namespace platform::surface
