/*
 * Looks up system colours and draws SVG symbols in one flat colour. tintedSymbol has gdk-pixbuf
 * render the SVG, then takes only the alpha from the result and writes the given colour into every
 * pixel. A failure at any stage gives no image, and the GLib objects are released on every path by
 * their smart pointers.
 */
#include "Notifications/SymbolImage.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cstdio>
#include <memory>
#include <utility>

namespace platform::notifications {

namespace {

// Drops the one reference a GPtr holds; unique_ptr does not call it for null.
struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
template<class T> using GPtr = std::unique_ptr<T, GObjectUnref>;

// The dark values of the system colours, as the live page draws them.
constexpr std::array<std::pair<std::string_view, Rgb>, 15> darkColours {{
    {"blue", 0x0a84ff},
    {"orange", 0xff9f0a},
    {"green", 0x30d158},
    {"purple", 0xbf5af2},
    {"yellow", 0xffd60a},
    {"gray", 0x8e8e93},
    {"red", 0xff453a},
    {"pink", 0xff375f},
    {"teal", 0x40c8e0},
    {"mint", 0x63e6e2},
    {"cyan", 0x64d2ff},
    {"indigo", 0x5e5ce6},
    {"brown", 0xac8e68},
    {"white", 0xffffff},
    {"black", 0x000000},
}};

} // namespace

std::optional<Rgb> systemColour(std::string_view name)
{
    for (const auto& [colourName, value] : darkColours)
        if (colourName == name)
            return value;
    return std::nullopt;
}

std::string colourText(Rgb colour)
{
    // Room for the hash, six digits and the terminating null. The mask keeps higher bits from
    // adding digits, and the padding keeps leading zeros: 0x0a84ff gives "#0a84ff".
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", unsigned(colour & 0xffffff));
    return text;
}

std::optional<NotificationImage> tintedSymbol(std::string_view svg, Rgb colour, int size)
{
    if (svg.empty() || size <= 0)
        return std::nullopt;
    GError* error = nullptr;
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("svg", &error));
    if (!loader) {
        g_clear_error(&error); // no SVG loader installed
        return std::nullopt;
    }
    // Must come before the first write, because the loader ignores a new size once it has settled
    // the image's dimensions.
    gdk_pixbuf_loader_set_size(loader.get(), size, size);
    const bool written = gdk_pixbuf_loader_write(
        loader.get(), reinterpret_cast<const guchar*>(svg.data()), svg.size(), &error);
    // GLib wants a null error pointer at the start of each call, so it is cleared before it is
    // used again.
    g_clear_error(&error);
    // Closed in any case, so the loader lets go of what it read.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    g_clear_error(&error);
    GdkPixbuf* drawn = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!drawn)
        return std::nullopt;
    // The loader owns `drawn`; a copy with alpha is ours.
    GPtr<GdkPixbuf> pixels(gdk_pixbuf_add_alpha(drawn, false, 0, 0, 0));
    // The copy loop steps four bytes a pixel and reads the fourth as alpha, which holds only for
    // this layout.
    if (!pixels || gdk_pixbuf_get_bits_per_sample(pixels.get()) != 8 ||
        gdk_pixbuf_get_n_channels(pixels.get()) != 4)
        return std::nullopt;

    NotificationImage image;
    image.width = gdk_pixbuf_get_width(pixels.get());
    image.height = gdk_pixbuf_get_height(pixels.get());
    // Output rows are packed without padding: 48 pixels wide makes 192 bytes. The source has its
    // own stride, which may be longer, so each row's start is computed separately for the two
    // buffers.
    image.rowstride = image.width * 4;
    image.data.resize(std::size_t(image.rowstride) * std::size_t(image.height));
    const int stride = gdk_pixbuf_get_rowstride(pixels.get());
    const guchar* source = gdk_pixbuf_read_pixels(pixels.get());
    // Narrowing to a byte drops the higher bits: 0xff9f0a gives ff, 9f and 0a.
    const auto red = std::uint8_t(colour >> 16), green = std::uint8_t(colour >> 8), blue = std::uint8_t(colour);
    for (int y = 0; y < image.height; ++y) {
        const guchar* from = source + std::size_t(y) * std::size_t(stride);
        std::uint8_t* to = image.data.data() + std::size_t(y) * std::size_t(image.rowstride);
        for (int x = 0; x < image.width; ++x) {
            to[4 * x] = red;
            to[4 * x + 1] = green;
            to[4 * x + 2] = blue;
            to[4 * x + 3] = from[4 * x + 3];
        }
    }
    return image;
}

} // namespace platform::notifications
