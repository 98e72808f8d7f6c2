#pragma once
// A symbol drawn in the activity's tint, for the notification's image-data
// hint.
//
// Symbols come as one-colour drawings (the icon theme's "-symbolic" icons,
// or our own glyphs), which some daemons recolour to their text colour and
// others (dunst among them) draw as they are: dark on a dark background,
// invisible. So the bridge draws the symbol itself, in the colour the
// activity shows it in, and hands the daemon the pixels; every daemon that
// takes image-data then shows the same mark.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::notifications {

// Pixels as the image-data hint carries them: (iiibiiay), rows of RGBA
// bytes, not premultiplied.
struct NotificationImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t rowstride = 0;
    bool hasAlpha = true;
    std::int32_t bitsPerSample = 8;
    std::int32_t channels = 4;
    std::vector<std::uint8_t> data;
    bool operator==(const NotificationImage&) const = default;
};

// A colour as 0xRRGGBB.
using Rgb = std::uint32_t;

// A system colour's value on a dark surface, where notifications and the
// island are drawn ("orange" is 0xff9f0a); none for a name that is not a
// colour of its own ("primary", "clear", an unknown one).
std::optional<Rgb> systemColour(std::string_view name);

// "#rrggbb".
std::string colourText(Rgb colour);

// SVG text drawn at `size` pixels square with every pixel in `colour`, the
// drawing's own coverage kept as the alpha: a one-colour symbol in that
// colour. None when the text does not draw as SVG.
std::optional<NotificationImage> tintedSymbol(std::string_view svg, Rgb colour, int size = 48);

} // namespace platform::notifications
