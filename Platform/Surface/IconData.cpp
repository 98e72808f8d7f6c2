/*
 * Turns an icon file into a data: URI. iconDataUri checks the file's kind and size, reads it whole
 * and picks a MIME type from its content or suffix; PNG and SVG bytes pass through as they are. An
 * XPM goes through xpmToPng, which builds a palette with xpmColour and hands the pixels to
 * encodePng. A pixel is one 32-bit number throughout, red in the highest byte and alpha in the
 * lowest. Failures come back as an empty optional, and no state is kept between calls.
 */
#include "Surface/IconData.h"

#include "Foundation/HtmlEscape.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace platform::surface {

namespace {
// 4 MiB; a file of exactly this size still passes.
constexpr off_t maxIconBytes = 4 << 20;
// Bounds the pixel buffer at 1024 * 1024 entries and, with at most 4 characters a pixel, keeps
// width * cpp within 4096.
constexpr int maxXpmSide = 1024;

// ---- XPM, which browsers do not draw, turned into PNG --------------------

std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0)
{
    // Inverted on entry and again on return, so an earlier result can be passed as `crc` to
    // continue over more bytes.
    crc = ~crc;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Highest byte first, as PNG wants its integers: 0x11223344 is appended as 11 22 33 44. This order
// also lays a pixel out as R, G, B, A.
void put32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xFF);
}

void chunk(std::string& png, std::string_view type, const std::string& data)
{
    // The length counts the data alone, while the checksum below covers the type and the data.
    put32(png, std::uint32_t(data.size()));
    std::string body = std::string(type) + data;
    png += body;
    put32(png, crc32(body));
}

// RGBA rows as a PNG: no filter, and a zlib stream of stored blocks. Icons
// are small, so plainness wins over size.
std::string encodePng(int width, int height, const std::vector<std::uint32_t>& rgba)
{
    std::string raw;
    for (int y = 0; y < height; ++y) {
        // Each row starts with its filter type, 0 for none, so raw holds height * (1 + 4 * width)
        // bytes.
        raw += '\0';
        for (int x = 0; x < width; ++x)
            put32(raw, rgba[size_t(y) * size_t(width) + size_t(x)]);
    }
    std::string z = "\x78\x01";
    // A stored block holds at most 65535 bytes, so 1024 by 1024 pixels (4195328 raw bytes) take 65
    // blocks. The `at == 0` case would still write the one final block a stream needs if raw were
    // empty.
    for (size_t at = 0; at < raw.size() || at == 0;) {
        size_t n = std::min<size_t>(65535, raw.size() - at);
        bool last = at + n >= raw.size();
        z += char(last ? 1 : 0);
        // The length goes low byte first, then its complement, which a decoder compares with it.
        z += char(n & 0xFF);
        z += char(n >> 8);
        z += char(~n & 0xFF);
        z += char((~n >> 8) & 0xFF);
        z.append(raw, at, n);
        at += n;
        if (last)
            break;
    }
    // Adler-32 of the uncompressed bytes, which ends the zlib stream, high byte first unlike the
    // block lengths.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);

    std::string header;
    put32(header, std::uint32_t(width));
    put32(header, std::uint32_t(height));
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, the standard methods
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

std::optional<std::uint32_t> xpmColour(std::string_view spec)
{
    if (spec.empty())
        return std::nullopt;
    std::string lower;
    for (char c : spec)
        lower += char(std::tolower((unsigned char)c));
    if (lower == "none" || lower == "transparent")
        return 0u;
    // Past this check only hex digits follow the '#', so the std::stoul calls below cannot throw.
    if (lower[0] == '#' &&
        !std::all_of(lower.begin() + 1, lower.end(), [](char c) { return std::isxdigit((unsigned char)c); }))
        return std::nullopt;
    // "#ff8000" becomes 0xFF8000FF, fully opaque.
    if (lower.size() == 7 && lower[0] == '#')
        return std::uint32_t(std::stoul(lower.substr(1), nullptr, 16)) << 8 | 0xFF;
    if (lower.size() == 13 && lower[0] == '#') // 16 bits a channel: keep the high bytes
        return std::uint32_t(std::stoul(lower.substr(1, 2), nullptr, 16) << 24 |
            std::stoul(lower.substr(5, 2), nullptr, 16) << 16 |
            std::stoul(lower.substr(9, 2), nullptr, 16) << 8 | 0xFF);
    if (lower == "black")
        return 0x000000FFu;
    if (lower == "white")
        return 0xFFFFFFFFu;
    return 0x808080FFu; // a colour name we do not know: a neutral grey
}

// An XPM 3 image (the C source form) as PNG; none when it does not read.
std::optional<std::string> xpmToPng(const std::string& text)
{
    std::vector<std::string> strings;
    for (size_t i = 0; (i = text.find('"', i)) != std::string::npos;) {
        size_t end = text.find('"', i + 1);
        if (end == std::string::npos)
            return std::nullopt;
        strings.push_back(text.substr(i + 1, end - i - 1));
        i = end + 1;
    }
    if (strings.empty())
        return std::nullopt;
    int width = 0, height = 0, colours = 0, cpp = 0;
    // The strings are one header, then the colours, then the rows: "16 16 3 1" needs at least 20.
    // Further strings are ignored.
    if (std::sscanf(strings[0].c_str(), "%d %d %d %d", &width, &height, &colours, &cpp) != 4 || width <= 0 ||
        height <= 0 || width > maxXpmSide || height > maxXpmSide || colours <= 0 || cpp <= 0 || cpp > 4 ||
        strings.size() < size_t(1 + colours + height))
        return std::nullopt;
    std::map<std::string, std::uint32_t> palette;
    for (int i = 1; i <= colours; ++i) {
        const std::string& line = strings[size_t(i)];
        if (line.size() < size_t(cpp))
            return std::nullopt;
        // Cut by position, since a blank is a valid key character.
        std::string key = line.substr(0, size_t(cpp));
        // Visual keys and values alternate; the colour one ("c") is wanted.
        // (A colour name with blanks in it reads as its first word.)
        std::istringstream rest(line.substr(size_t(cpp)));
        std::string word, value;
        std::uint32_t colour = 0x808080FFu;
        while (rest >> word) {
            if (word == "c" && rest >> value) {
                if (auto c = xpmColour(value))
                    colour = *c;
                break;
            }
        }
        palette[key] = colour;
    }
    std::vector<std::uint32_t> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const std::string& row = strings[size_t(1 + colours + y)];
        if (row.size() < size_t(width * cpp))
            return std::nullopt;
        for (int x = 0; x < width; ++x) {
            // A key missing from the palette gives a transparent pixel.
            auto it = palette.find(row.substr(size_t(x * cpp), size_t(cpp)));
            pixels[size_t(y) * size_t(width) + size_t(x)] = it == palette.end() ? 0u : it->second;
        }
    }
    return encodePng(width, height, pixels);
}

bool endsWith(const std::string& s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
} // namespace

std::optional<std::string> iconDataUri(const std::string& path)
{
    struct stat st { };
    // Requiring a regular file also keeps the open below from blocking on a FIFO.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxIconBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;

    // Sniff the content rather than trust the name; an SVG drawn through
    // <img> runs no script and loads nothing.
    std::string mime;
    if (bytes.starts_with("\x89PNG\r\n\x1a\n"))
        mime = "image/png";
    else if (endsWith(path, ".svg") || bytes.find("<svg") != std::string::npos)
        mime = "image/svg+xml";
    else if (bytes.find("/* XPM */") != std::string::npos) {
        auto png = xpmToPng(bytes);
        if (!png)
            return std::nullopt;
        bytes = std::move(*png);
        mime = "image/png";
    } else
        return std::nullopt;
    return "data:" + mime + ";base64," + base64(bytes);
}

} // namespace platform::surface
