#pragma once
// Icons from the workspace, embedded in pages as data: URIs so that a page
// needs no file access and no second request.

#include <optional>
#include <string>

namespace platform::surface {

// The image file at `path` as a data: URI, when it is a PNG, SVG or XPM
// image of at most a few megabytes (XPM, which browsers do not draw, is
// turned into PNG); none otherwise (missing, unreadable, another format).
std::optional<std::string> iconDataUri(const std::string& path);

} // namespace platform::surface
