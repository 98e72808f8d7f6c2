#include "IconData.h"

#include "HtmlEscape.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace platform::surface {

namespace {
constexpr off_t maxIconBytes = 4 << 20;

bool endsWith(const std::string& s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
} // namespace

std::optional<std::string> iconDataUri(const std::string& path)
{
    struct stat st {};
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
    else
        return std::nullopt;
    return "data:" + mime + ";base64," + base64(bytes);
}

} // namespace platform::surface
