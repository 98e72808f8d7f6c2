#pragma once
// What the island's tests share: the one font they see, trees of the
// extension's format, and pictures read back for their pixels.

#include "Island/IslandRenderer.h"
#include "Island/IslandScene.h"

#include <boost/json/parse.hpp>

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace island_test {

// The tests see DejaVu alone, whatever the machine has: set before main, so
// before fontconfig first reads its settings.
inline const bool fontsChosen = [] {
    setenv("FONTCONFIG_FILE", ISLAND_FONTCONFIG, 1);
    return true;
}();

// A picture's pixels, unpremultiplied, 0..255 a channel.
struct Pixel {
    int r = 0, g = 0, b = 0, a = 0;
};

class Picture {
public:
    explicit Picture(cairo_surface_t* surface)
        : surface_(surface, cairo_surface_destroy)
    {
        cairo_surface_flush(surface);
    }
    static Picture read(const std::filesystem::path& png)
    {
        return Picture(cairo_image_surface_create_from_png(png.c_str()));
    }
    // An empty canvas of `width` x `height` points drawn at `scale`.
    static Picture blank(int width, int height)
    {
        return Picture(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    }

    bool valid() const { return cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface_.get()); }
    int height() const { return cairo_image_surface_get_height(surface_.get()); }
    cairo_surface_t* surface() const { return surface_.get(); }

    Pixel at(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width() || y >= height())
            return {};
        const unsigned char* data = cairo_image_surface_get_data(surface_.get());
        auto v = *reinterpret_cast<const std::uint32_t*>(
            data + std::size_t(y) * cairo_image_surface_get_stride(surface_.get()) + std::size_t(x) * 4);
        int a = int(v >> 24);
        auto un = [a](std::uint32_t c) { return a ? int((c * 255 + a / 2) / a) : 0; };
        return {un((v >> 16) & 255), un((v >> 8) & 255), un(v & 255), a};
    }

private:
    std::shared_ptr<cairo_surface_t> surface_;
};

// Draws `draw(cr)` onto a fresh transparent picture.
template<class Draw> Picture paint(int width, int height, Draw&& draw)
{
    Picture p = Picture::blank(width, height);
    cairo_t* cr = cairo_create(p.surface());
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(p.surface());
    return p;
}

// Deeper than the reader's own bound, so that tests can show that bound.
inline boost::json::value tree(std::string_view json)
{
    boost::json::parse_options options;
    options.max_depth = 1000;
    return boost::json::parse(json, {}, options);
}

} // namespace island_test
