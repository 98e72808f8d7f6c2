/*
 * Turns a symbol name into a span of HTML, trying three sources in turn: an icon file found
 * through the current finder, a shape from a fixed table, and last a neutral shape, so a name
 * always yields something to draw. The finder and the results it gave sit in one process-wide
 * object under one mutex. Replacing the finder drops those results, and HTML already handed out
 * keeps its old icon. The shape table needs no lock, since nothing changes it once it is built.
 */
#include "Surface/Symbols.h"

#include "Foundation/HtmlEscape.h"
#include "Surface/IconData.h"
#include "Workspace/SymbolIcons.h"
#include "Workspace/Workspace.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::surface {

namespace {

// Shapes on a 20-unit grid, stroked in the text colour. A ".fill" variant of
// a closed shape fills it; the marks inside stay stroked.
constexpr const char* ring = "<circle cx='10' cy='10' r='7.5'/>";
// The opacity applies to the fill alone: the outline, and a mark joined after the disc, keep full
// strength and stay visible although all are the same colour.
constexpr const char* disc = "<circle cx='10' cy='10' r='7.5' fill='currentColor' fill-opacity='.35'/>";

// The shapes are character pointers, which + cannot add, so both become strings first. Order
// matters in SVG: b is painted over a, so the mark goes second.
std::string join(std::string_view a, std::string_view b)
{
    return std::string(a) + std::string(b);
}

// Name and SVG body pairs, built on the first call and then shared by reference. The names are
// views of literals, so they stay valid for the whole run. Bodies go into the page unescaped and
// must be well-formed markup; their single quotes spare escapes in the C++ strings.
const std::vector<std::pair<std::string_view, std::string>>& glyphs()
{
    static const std::vector<std::pair<std::string_view, std::string>> table {
        {"checkmark", "<path d='M4 10.5l4 4 8-9'/>"},
        {"checkmark.circle", join(ring, "<path d='M6.5 10.3l2.4 2.4 4.6-5'/>")},
        {"checkmark.circle.fill", join(disc, "<path d='M6.5 10.3l2.4 2.4 4.6-5'/>")},
        {"xmark", "<path d='M5 5l10 10M15 5L5 15'/>"},
        {"xmark.circle", join(ring, "<path d='M7.3 7.3l5.4 5.4M12.7 7.3l-5.4 5.4'/>")},
        {"xmark.circle.fill", join(disc, "<path d='M7.3 7.3l5.4 5.4M12.7 7.3l-5.4 5.4'/>")},
        {"exclamationmark.triangle", "<path d='M10 3L2.5 16.5h15z'/><path d='M10 8v4M10 14.2v.1'/>"},
        {"exclamationmark.triangle.fill",
            "<path d='M10 3L2.5 16.5h15z' fill='currentColor' fill-opacity='.35'/><path d='M10 8v4M10 "
            "14.2v.1'/>"},
        {"exclamationmark.circle", join(ring, "<path d='M10 6v5M10 13.6v.1'/>")},
        {"info.circle", join(ring, "<path d='M10 9v5M10 6.2v.1'/>")},
        {"questionmark.circle",
            join(ring, "<path d='M7.8 8a2.3 2.3 0 1 1 3.2 2.1c-.7.3-1 .8-1 1.5M10 14v.1'/>")},
        {"arrow.down", "<path d='M10 3v14M4.5 11.5L10 17l5.5-5.5'/>"},
        {"arrow.up", "<path d='M10 17V3M4.5 8.5L10 3l5.5 5.5'/>"},
        {"arrow.right", "<path d='M3 10h14M11.5 4.5L17 10l-5.5 5.5'/>"},
        {"arrow.left", "<path d='M17 10H3M8.5 4.5L3 10l5.5 5.5'/>"},
        {"arrow.down.circle", join(ring, "<path d='M10 6v8M7 11l3 3 3-3'/>")},
        {"arrow.up.circle", join(ring, "<path d='M10 14V6M7 9l3-3 3 3'/>")},
        {"arrow.clockwise", "<path d='M16 10a6 6 0 1 1-2-4.5'/><path d='M14.5 2.5v3.5H11'/>"},
        {"chevron.right", "<path d='M8 4l6 6-6 6'/>"},
        {"chevron.down", "<path d='M4 8l6 6 6-6'/>"},
        {"plus", "<path d='M10 4v12M4 10h12'/>"},
        {"minus", "<path d='M4 10h12'/>"},
        {"circle", ring},
        {"circle.fill", "<circle cx='10' cy='10' r='7.5' fill='currentColor'/>"},
        {"clock", join(ring, "<path d='M10 5.5V10l3 2'/>")},
        {"timer", "<circle cx='10' cy='11' r='6.5'/><path d='M10 11V7.5M8 2.5h4'/>"},
        {"hourglass", "<path d='M5.5 3h9M5.5 17h9M6.5 3c0 4 7 5 7 7s-7 3-7 7M13.5 3c0 4-7 5-7 7s7 3 7 7'/>"},
        {"bell", "<path d='M5 14V9a5 5 0 0 1 10 0v5l1.5 1.5h-13zM8.5 17.5h3'/>"},
        {"play", "<path d='M6 4l10 6-10 6z'/>"},
        {"play.fill", "<path d='M6 4l10 6-10 6z' fill='currentColor'/>"},
        {"pause", "<path d='M7 4v12M13 4v12'/>"},
        {"pause.fill", "<path d='M5.5 4h3v12h-3zM11.5 4h3v12h-3z' fill='currentColor'/>"},
        {"stop.fill", "<path d='M5 5h10v10H5z' fill='currentColor'/>"},
        {"doc", "<path d='M5 2.5h6.5L15 6v11.5H5zM11.5 2.5V6H15'/>"},
        {"doc.text", "<path d='M5 2.5h6.5L15 6v11.5H5zM11.5 2.5V6H15M7.5 10h5M7.5 13h5'/>"},
        {"folder", "<path d='M2.5 5.5h5l1.5 2h8.5v8.5h-15z'/>"},
        {"gearshape",
            join("<circle cx='10' cy='10' r='2.5'/>",
                "<path d='M10 2.5v2.5M10 15v2.5M2.5 10H5M15 10h2.5M4.7 4.7l1.8 1.8M13.5 13.5l1.8 1.8M4.7 "
                "15.3l1.8-1.8M13.5 6.5l1.8-1.8'/>")},
        {"magnifyingglass", "<circle cx='8.5' cy='8.5' r='5'/><path d='M12.2 12.2L17 17'/>"},
        {"star", "<path d='M10 2.5l2.3 4.8 5.2.7-3.8 3.6.9 5.2L10 14.3l-4.6 2.5.9-5.2L2.5 8l5.2-.7z'/>"},
        {"star.fill",
            "<path d='M10 2.5l2.3 4.8 5.2.7-3.8 3.6.9 5.2L10 14.3l-4.6 2.5.9-5.2L2.5 8l5.2-.7z' "
            "fill='currentColor'/>"},
        {"heart", "<path d='M10 16.5S3 12 3 7.5A3.5 3.5 0 0 1 10 6a3.5 3.5 0 0 1 7 1.5c0 4.5-7 9-7 9z'/>"},
        {"square.and.arrow.up", "<path d='M7 7H4.5v10h11V7H13M10 12V2.5M7 5.5l3-3 3 3'/>"},
        {"square.and.arrow.down", "<path d='M7 7H4.5v10h11V7H13M10 2.5V12M7 9l3 3 3-3'/>"},
        {"tray.and.arrow.down", "<path d='M2.5 12.5h4l1 2h5l1-2h4V17h-15zM10 3v7M7 7l3 3 3-3'/>"},
        {"link", "<path d='M8.5 11.5l3-3M7 9l-2 2a2.8 2.8 0 0 0 4 4l2-2M13 11l2-2a2.8 2.8 0 0 0-4-4L9 7'/>"},
        {"hammer", "<path d='M4 16l7-7M9 5.5l3-3 5.5 5.5-3 3z'/>"},
        {"bolt", "<path d='M11 2.5L4.5 11H10l-1 6.5L15.5 9H10z'/>"},
        {"bolt.fill", "<path d='M11 2.5L4.5 11H10l-1 6.5L15.5 9H10z' fill='currentColor'/>"},
        {"person", "<circle cx='10' cy='6.5' r='3.5'/><path d='M3.5 17.5a6.5 6.5 0 0 1 13 0'/>"},
        {"envelope", "<path d='M2.5 5h15v10h-15zM2.5 5l7.5 6 7.5-6'/>"},
        {"calendar", "<path d='M3 4.5h14V17H3zM3 8h14M6.5 2.5v3M13.5 2.5v3'/>"},
        {"list.bullet", "<path d='M8 5h9M8 10h9M8 15h9M3.5 5v.1M3.5 10v.1M3.5 15v.1'/>"},
    };
    return table;
}

} // namespace

// Matches the whole name, case included, with no fallback to a shorter one: "heart" has a shape,
// while "heart.fill" gives none. The name is compared and never copied into the result, so nothing
// here needs escaping.
std::optional<std::string> symbolGlyph(std::string_view name)
{
    std::string_view key = name;
    // "gear" is the everyday name of the same glyph.
    if (key == "gear")
        key = "gearshape";
    // The outer element sets no fill and a stroke in the text colour, which the shapes inherit. A
    // shape with its own fill attribute, as in "play.fill", overrides that.
    for (const auto& [glyphName, body] : glyphs()) {
        if (glyphName == key)
            return "<svg class='glyph' viewBox='0 0 20 20' aria-hidden='true' fill='none' "
                   "stroke='currentColor' "
                   "stroke-width='1.7' stroke-linecap='round' stroke-linejoin='round'>" +
                body + "</svg>";
    }
    return std::nullopt;
}

namespace {

// The finder and the cache it filled, which must change together. The mutex guards both and is
// held while the finder runs, so a finder must not call symbolHtml() or setSymbolIconFinder(): the
// mutex is not recursive.
struct ThemedIcons {
    std::mutex mutex;
    SymbolIconFinder finder = [](std::string_view iconName) -> std::optional<std::string> {
        if (auto icon = Workspace::shared().iconNamed(iconName, 16))
            return icon->path;
        return std::nullopt;
    };
    // An empty value means the name was looked up without success, which differs from a name not
    // in the map. The transparent std::less<> lets find() take a string_view without building a
    // string.
    std::map<std::string, std::optional<std::string>, std::less<>> uris; // icon name -> data: URI

    // Created on first use; the language makes that initialisation happen once even when threads
    // race to it.
    static ThemedIcons& shared()
    {
        static ThemedIcons icons;
        return icons;
    }

    // The themed icon as a data: URI, looked up once per name.
    std::optional<std::string> uri(std::string_view iconName)
    {
        // Held through the lookup as well, so two threads asking for one name do not both search
        // for it; the price is that a slow lookup holds up the others.
        std::lock_guard lock(mutex);
        // Calling an empty std::function throws, so this test comes first. Nothing is cached on
        // this path.
        if (!finder)
            return std::nullopt;
        auto found = uris.find(iconName);
        if (found == uris.end()) {
            // Stays empty when the finder has no path, and is stored all the same, so a missing
            // icon is not searched for on each drawing. If the finder throws, nothing is stored
            // and the next call tries again.
            std::optional<std::string> uri;
            if (auto path = finder(iconName))
                uri = iconDataUri(*path);
            found = uris.emplace(std::string(iconName), std::move(uri)).first;
        }
        // Returned as a copy, since another thread may clear the map once the lock is released.
        return found->second;
    }
};

// A neutral shape that says "an image" and nothing else.
constexpr const char* genericGlyph =
    "<svg class='glyph' viewBox='0 0 20 20' aria-hidden='true' fill='none' "
    "stroke='currentColor' stroke-width='1.7' stroke-linejoin='round'>"
    "<path d='M6.5 3.5h7a3 3 0 0 1 3 3v7a3 3 0 0 1-3 3h-7a3 3 0 0 1-3-3v-7a3 3 0 0 1 3-3z'>"
    "</path><circle cx='10' cy='10' r='1.6' fill='currentColor'></circle></svg>";

} // namespace

void setSymbolIconFinder(SymbolIconFinder finder)
{
    auto& icons = ThemedIcons::shared();
    // One lock covers both steps. Otherwise a thread could pair the new finder with the old one's
    // results, including an empty result for an icon the new finder does have.
    std::lock_guard lock(icons.mutex);
    icons.finder = std::move(finder);
    icons.uris.clear();
}

std::string symbolHtml(std::string_view name)
{
    std::string label = escapeHtml(symbolLabel(name));
    // The class attribute is left open here and closed by the first quote of `rest`, so each
    // outcome below can add a class of its own in between: "sym" alone for a table shape, "sym
    // sym-themed" for a themed icon.
    std::string opening = "<span class=\"sym";
    std::string rest =
        "\" role=\"img\" aria-label=\"" + label + "\" data-symbol=\"" + escapeHtml(name) + "\">";
    auto entry = symbolIcon(name);
    // Knowing an icon name is not enough: when no file is found for it, control falls through to
    // the table.
    if (entry)
        if (auto uri = ThemedIcons::shared().uri(entry->iconName)) {
            // The URI is quoted for CSS, then the whole style is escaped for the HTML attribute;
            // the browser undoes the two in reverse order. The mask is given under both the
            // prefixed and the standard property name.
            std::string mask = "url('" + *uri + "')";
            return opening + " sym-themed" + rest + "<span class=\"glyph\" style=\"" +
                escapeHtml("-webkit-mask-image:" + mask + ";mask-image:" + mask + ";") + "\"></span></span>";
        }
    if (auto glyph = symbolGlyph(name))
        return opening + rest + *glyph + "</span>";
    return opening + " sym-unknown" + rest + genericGlyph + "</span>";
}

} // namespace platform::surface
