#pragma once
// From an activity's presentations to one desktop notification.
//
// The widget extension draws every activity as view trees; a notification
// daemon shows a heading, a few lines of text, an icon and some buttons. The
// functions here read what the trees show, for any activity type, and make
// the notification of it. They are plain functions of values: no bus, no
// store, no process.
//
// What is read (the trees' JSON form, {"kind", "args", "children", ...}):
// - the lock screen: its rows in order, ForEach expanded. The first row is
//   the heading (the summary); each further row is a body line, its texts in
//   order (a line's text, then its tag), a Link around it giving its URL; a
//   row of Links to Labels is the action row.
// - the compact presentation: the mark (the first Image of the leading
//   side) and the trail (the first Text of the trailing side);
// - the widget URL.

#include <boost/json/value.hpp>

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

// One line of the lock screen.
struct ViewLine {
    std::vector<std::string> texts; // the line's text, then its tag
    std::optional<std::string> url; // the Link around it
    bool operator==(const ViewLine&) const = default;
};

struct ViewAction {
    std::string title;
    std::string url;
    bool operator==(const ViewAction&) const = default;
};

// The mark: an image file, or a symbol by name, or neither.
struct ViewMark {
    std::optional<std::string> iconPath;
    std::optional<std::string> iconName; // the icon's theme name, with iconPath
    std::optional<std::string> symbol;
    bool operator==(const ViewMark&) const = default;
};

// What an activity's presentations show, as far as a notification can.
struct ActivityView {
    std::string heading;
    std::vector<ViewLine> lines;
    std::vector<ViewAction> actions;
    std::string trail;
    ViewMark mark;
    std::optional<std::string> widgetURL;
    bool operator==(const ActivityView&) const = default;
};

// Reads the extension's answer ({"lockScreen": ..., "dynamicIsland": ...});
// anything missing or of another shape reads as empty.
ActivityView readPresentations(const boost::json::value& presentations);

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

// The icon name used when nothing better is known.
inline constexpr std::string_view genericIconName = "application-x-executable";

// Progress from a trail: "64%" -> 64, "3/4" -> 75 (rounded down). Whole
// numbers only, nothing around them; a percentage above 100, a zero or
// negative denominator, or a numerator above it (or below zero) is none.
std::optional<std::int32_t> progressValue(std::string_view trail);

// The body: one line per line of the lock screen, then the trail where the
// progress value does not show it. Plain as written unless the daemon takes
// markup; then every text is escaped (`&`, `<`, `>`, quotes), and a line with a URL is a hyperlink only where
// the daemon takes hyperlinks too.
std::string bodyText(const ActivityView& view, const Capabilities& capabilities);

// The mark as app_icon: an application's own icon file as a file URI, a
// symbol's icon name, else the generic name.
std::string appIcon(const ViewMark& mark, const SymbolIconName& iconNameOf);

// The desktop entry id of an application path that names a desktop entry
// ("/usr/share/applications/org.example.App.desktop" -> "org.example.App").
std::optional<std::string> desktopEntryId(std::string_view appPath);

// The attributes' "name", or `fallback` when they have none.
std::string appName(std::string_view attributesJson, std::string_view fallback);
// The content state's "appPath", when it has one.
std::optional<std::string> appPath(std::string_view contentStateJson);

// The whole notification.
DesktopNotification notificationFor(const ActivityView& view, const std::string& appName,
    const std::optional<std::string>& appPath, const Capabilities& capabilities,
    const SymbolIconName& iconNameOf);

} // namespace platform::notifications
