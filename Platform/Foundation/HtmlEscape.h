#pragma once
// Escaping for the two HTML contexts the surfaces write into: element text
// and double-quoted attribute values (a page, a notification's markup).
// Everything that comes from an activity's state passes through one of these
// before it reaches either.

#include <string>
#include <string_view>

namespace platform {

// Escapes & < > " ' so that the result is inert both as text and inside a
// quoted attribute; a NUL becomes U+FFFD, as an HTML parser would make it.
std::string escapeHtml(std::string_view text);

// Standard base64 (with padding), for data: URIs.
std::string base64(std::string_view bytes);

} // namespace platform
