#pragma once
// System symbols for the surface. A small set of glyphs of our own, drawn as
// inline SVG in currentColor so that they take the text colour and scale
// with the font like a character; every other name gets a neutral
// placeholder that shows the name, so that an unknown symbol is visible as
// such rather than silently drawn as something else.

#include <optional>
#include <string>
#include <string_view>

namespace platform::surface {

// The glyph for a known name, as an <svg> element; none for other names.
std::optional<std::string> symbolGlyph(std::string_view name);

// The HTML for a symbol image: the glyph, or the placeholder with the name
// (escaped).
std::string symbolHtml(std::string_view name);

} // namespace platform::surface
