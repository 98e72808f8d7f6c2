#pragma once
// From an activity's presentations to one desktop notification.
//
// The widget extension draws every activity as view trees; a notification
// daemon shows a heading, a few lines of text, an icon and some buttons. The
// functions here make the notification of what the trees show
// (Presentations/ActivityView.h: the title, the lines, the actions, the
// mark, the trail and the application), for any activity type. They are
// plain functions of values: no bus, no store, no process.

#include "Notifications/SymbolImage.h"
#include "Presentations/ActivityView.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::notifications {

// What the daemon can do, from its GetCapabilities answer.
struct Capabilities {
    bool bodyMarkup = false; // "body-markup"
    bool bodyHyperlinks = false; // "body-hyperlinks"
    bool actions = false; // "actions"

    static Capabilities fromList(const std::vector<std::string>& names);
    bool operator==(const Capabilities&) const = default;
};

using presentations::ActivityView;
using presentations::ViewMark;

struct NotificationAction {
    std::string key; // what ActionInvoked names
    std::string label;
    std::string url;
    bool operator==(const NotificationAction&) const = default;
};

// One notification as Notify takes it (less replaces_id). Urgency, residency
// and expiry are the same for every activity.
struct DesktopNotification {
    std::string appName;
    std::string appIcon;
    std::string summary;
    std::string body;
    std::vector<NotificationAction> actions; // "default" first, when there is one
    std::optional<std::string> desktopEntry;
    std::optional<std::int32_t> value; // progress, 0 to 100
    // The mark drawn in the activity's tint (the image-data hint), for the
    // daemons that would draw a symbolic icon dark on dark.
    std::optional<NotificationImage> image;
    // The tint as "#rrggbb", for daemons that colour the progress bar by
    // it (dunst's hlcolor hint); others pass over a hint they do not know.
    std::optional<std::string> highlight;

    static constexpr std::uint8_t urgency = 1; // normal
    static constexpr bool resident = true;
    // An activity's notification stays while the activity is listed.
    static constexpr std::int32_t expireTimeout = 0;

    bool operator==(const DesktopNotification&) const = default;
};

// The key of the widget URL's action: the Desktop Notifications interface
// names a click on the notification itself "default".
inline constexpr std::string_view defaultActionKey = "default";

// The icon name of a symbol in the user's icon themes, or none.
using SymbolIconName = std::function<std::optional<std::string>(std::string_view symbol)>;

// A symbol drawn in a colour, or none where it cannot be drawn.
using SymbolImageOf = std::function<std::optional<NotificationImage>(std::string_view symbol, Rgb colour)>;

// The icon name used when nothing better is known.
inline constexpr std::string_view genericIconName = "application-x-executable";

// The body: one line per line of the lock screen, then the trail, also when
// it reads as progress and goes as the value hint too (a daemon that passes
// over the hint would show no progress at all). Plain as written unless the
// daemon takes markup; then every text is escaped (`&`, `<`, `>`, quotes),
// and a line with a URL is a hyperlink only where the daemon takes
// hyperlinks too.
std::string bodyText(const ActivityView& view, const Capabilities& capabilities);

// The mark as app_icon: an application's own icon file as a file URI, a
// symbol's icon name, else the generic name.
std::string appIcon(const ViewMark& mark, const SymbolIconName& iconNameOf);

// The name a notification carries when the answer names no application.
inline constexpr std::string_view unnamedApplication = "Live Activity";

// The whole notification: the application's name and desktop entry as the
// extension's answer gives them; a symbol for a mark is also drawn by
// `imageOf` in the keyline tint, where the tint is a colour of its own.
DesktopNotification notificationFor(const ActivityView& view, const Capabilities& capabilities,
    const SymbolIconName& iconNameOf, const SymbolImageOf& imageOf = {});

} // namespace platform::notifications
