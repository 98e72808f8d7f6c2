#pragma once
// System symbols for the surface. Where the user's icon theme has the
// freedesktop icon for a symbol (Workspace/SymbolIcons.h), that icon is
// drawn, as a mask in currentColor so that it takes the text colour and
// scales with the font like a character; else a glyph of our own, inline
// SVG in currentColor; and a symbol that nobody knows gets a neutral generic
// glyph, never its own name in tiny type. Every symbol is an image with a
// human label ("pause.fill" is "Pause"; an unknown one is labelled with its
// name).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::surface {

// The glyph for a known name, as an <svg> element; none for other names.
std::optional<std::string> symbolGlyph(std::string_view name);

// The HTML for a symbol image (every name in it escaped).
std::string symbolHtml(std::string_view name);

// Finds the file of a themed icon by its freedesktop name, or none. The
// default follows the user's theme (Workspace::shared()); an empty finder
// draws our own glyphs only (tests, and anyone who wants the same look on
// every desktop).
using SymbolIconFinder = std::function<std::optional<std::string>(std::string_view iconName)>;
void setSymbolIconFinder(SymbolIconFinder finder);

} // namespace platform::surface
