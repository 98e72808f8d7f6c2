#pragma once
// The system symbols our applications name ("hammer", "pause.fill", ...) as
// the desktop knows them: a freedesktop icon name that icon themes carry (the
// "-symbolic" form, a one-colour drawing that takes the text colour, where
// themes have one) and a plain label for people and screen readers.
//
// Find the icon's file with Workspace::iconNamed, which follows the user's
// theme; a theme without it answers none, and the caller draws its own
// glyph. A symbol not in the table is drawn as a neutral generic glyph with
// its own name as the label, never as that name in tiny type.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct SymbolIcon {
    std::string_view symbol; // "pause.fill"
    std::string_view iconName; // "media-playback-pause-symbolic"
    std::string_view label; // "Pause"
};

// Every symbol, in a fixed order: a table to walk, e.g. for a page's glyphs.
std::span<const SymbolIcon> symbolIcons();

// The entry of `symbol`, compared exactly; none for a name not in the table.
std::optional<SymbolIcon> symbolIcon(std::string_view symbol);

// What to call `symbol`: its label, or the name itself where it is unknown.
std::string symbolLabel(std::string_view symbol);

// A neutral icon for a symbol that is not in the table.
inline constexpr std::string_view genericSymbolIconName = "image-x-generic-symbolic";

} // namespace platform
