/*
 * Maps symbol names to a themed icon name and a readable label through one constant table. Callers
 * either walk the whole table or look up one symbol, and the label lookup is built on the symbol
 * lookup, so both agree on which names are known. Symbols are the keys; icon names and labels
 * repeat between rows, as with "pause" and "pause.fill", so an icon name can't be turned back into
 * one symbol. Nothing here changes after compilation, so no lock or set-up call is needed.
 */
#include "Workspace/SymbolIcons.h"

#include <algorithm>
#include <array>

namespace platform {

namespace {

// Icon names from the freedesktop naming conventions and the symbolic set
// that the common themes share. Where no icon means the symbol exactly, the
// nearest in purpose: a filled and an outlined symbol may share one icon.
constexpr std::array table = {
    SymbolIcon {"checkmark", "object-select-symbolic", "Done"},
    SymbolIcon {"checkmark.circle", "emblem-ok-symbolic", "Done"},
    SymbolIcon {"checkmark.circle.fill", "emblem-ok-symbolic", "Done"},
    SymbolIcon {"xmark", "window-close-symbolic", "Close"},
    SymbolIcon {"xmark.circle", "window-close-symbolic", "Close"},
    SymbolIcon {"xmark.circle.fill", "process-stop-symbolic", "Close"},
    SymbolIcon {"exclamationmark.triangle", "dialog-warning-symbolic", "Warning"},
    SymbolIcon {"exclamationmark.triangle.fill", "dialog-warning-symbolic", "Warning"},
    SymbolIcon {"exclamationmark.circle", "dialog-error-symbolic", "Error"},
    SymbolIcon {"info.circle", "dialog-information-symbolic", "Information"},
    SymbolIcon {"questionmark.circle", "dialog-question-symbolic", "Question"},
    SymbolIcon {"arrow.down", "go-down-symbolic", "Down"},
    SymbolIcon {"arrow.up", "go-up-symbolic", "Up"},
    SymbolIcon {"arrow.right", "go-next-symbolic", "Next"},
    SymbolIcon {"arrow.left", "go-previous-symbolic", "Back"},
    SymbolIcon {"arrow.down.circle", "go-down-symbolic", "Down"},
    SymbolIcon {"arrow.up.circle", "go-up-symbolic", "Up"},
    SymbolIcon {"arrow.clockwise", "view-refresh-symbolic", "Refresh"},
    SymbolIcon {"chevron.right", "pan-end-symbolic", "More"},
    SymbolIcon {"chevron.down", "pan-down-symbolic", "Expand"},
    SymbolIcon {"plus", "list-add-symbolic", "Add"},
    SymbolIcon {"minus", "list-remove-symbolic", "Remove"},
    SymbolIcon {"circle", "radio-symbolic", "Circle"},
    SymbolIcon {"circle.fill", "media-record-symbolic", "Circle"},
    SymbolIcon {"clock", "preferences-system-time-symbolic", "Clock"},
    SymbolIcon {"timer", "alarm-symbolic", "Timer"},
    SymbolIcon {"hourglass", "image-loading-symbolic", "Waiting"},
    SymbolIcon {"bell", "preferences-system-notifications-symbolic", "Notification"},
    SymbolIcon {"play", "media-playback-start-symbolic", "Play"},
    SymbolIcon {"play.fill", "media-playback-start-symbolic", "Play"},
    SymbolIcon {"pause", "media-playback-pause-symbolic", "Pause"},
    SymbolIcon {"pause.fill", "media-playback-pause-symbolic", "Pause"},
    SymbolIcon {"stop.fill", "media-playback-stop-symbolic", "Stop"},
    SymbolIcon {"doc", "text-x-generic-symbolic", "Document"},
    SymbolIcon {"doc.text", "x-office-document-symbolic", "Text document"},
    SymbolIcon {"folder", "folder-symbolic", "Folder"},
    SymbolIcon {"gearshape", "emblem-system-symbolic", "Settings"},
    SymbolIcon {"gear", "emblem-system-symbolic", "Settings"},
    SymbolIcon {"magnifyingglass", "system-search-symbolic", "Search"},
    SymbolIcon {"star", "non-starred-symbolic", "Star"},
    SymbolIcon {"star.fill", "starred-symbolic", "Starred"},
    SymbolIcon {"heart", "emblem-favorite-symbolic", "Favourite"},
    SymbolIcon {"square.and.arrow.up", "document-send-symbolic", "Share"},
    SymbolIcon {"square.and.arrow.down", "document-save-symbolic", "Save"},
    SymbolIcon {"tray.and.arrow.down", "folder-download-symbolic", "Download"},
    SymbolIcon {"link", "insert-link-symbolic", "Link"},
    SymbolIcon {"hammer", "applications-engineering-symbolic", "Build"},
    SymbolIcon {"bolt", "thunderbolt-symbolic", "Bolt"},
    SymbolIcon {"bolt.fill", "thunderbolt-symbolic", "Bolt"},
    SymbolIcon {"person", "avatar-default-symbolic", "Person"},
    SymbolIcon {"envelope", "mail-unread-symbolic", "Mail"},
    SymbolIcon {"calendar", "x-office-calendar-symbolic", "Calendar"},
    SymbolIcon {"list.bullet", "view-list-bullet-symbolic", "List"},
};

} // namespace

// The span points into the constexpr table, which lives as long as the program, so a caller may
// keep it. Its order is the order of the rows in the source, so moving a row changes what callers
// see.
std::span<const SymbolIcon> symbolIcons()
{
    return table;
}

// The entry is returned by value, but its views point at string literals, so it stays valid after
// the call whatever happens to `symbol`.
std::optional<SymbolIcon> symbolIcon(std::string_view symbol)
{
    // A linear scan from the top, which means the rows need no sorting, and of two rows with the
    // same symbol the upper one would win. Variants match only as whole names: "star.fill" finds
    // its own row, never the one for "star".
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.symbol == symbol; });
    if (found == table.end())
        return std::nullopt;
    return *found;
}

std::string symbolLabel(std::string_view symbol)
{
    const auto entry = symbolIcon(symbol);
    // The unknown name is a view of the caller's text, so the result is copied into a string of
    // its own. "gear" gives "Settings", while "no.such" comes back as "no.such".
    return std::string(entry ? entry->label : symbol);
}

} // namespace platform
