#pragma once
// Icons from the workspace, embedded in pages as data: URIs so that a page
// needs no file access and no second request.

#include <optional>
#include <string>

namespace platform::surface {

// The image file at `path` as a data: URI, when it is a PNG or an SVG image
// of at most a few megabytes; none otherwise (missing, unreadable, or a
// format that browsers do not draw, such as XPM).
std::optional<std::string> iconDataUri(const std::string& path);

} // namespace platform::surface
