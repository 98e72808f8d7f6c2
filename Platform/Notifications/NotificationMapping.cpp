/*
 * Turns an activity's view into the fields of one desktop notification. notificationFor builds it,
 * taking the icon from appIcon and the text from bodyText, while the daemon's capabilities decide
 * on markup, hyperlinks and buttons. No state is kept between calls: symbol names and drawn pixels
 * come from the caller's two callbacks, and an empty callback is passed over.
 */
#include "Notifications/NotificationMapping.h"

#include "Foundation/HtmlEscape.h"
#include "Foundation/URL.h"

#include <cstdio>

namespace platform::notifications {

namespace {

std::string fileURI(std::string_view path)
{
    std::string out = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The project's own generic image means the application has no icon.
bool hasOwnIcon(const ViewMark& mark)
{
    // An icon path with no name counts as the application's own, since an empty optional differs
    // from any string.
    return mark.iconPath && !mark.iconPath->empty() && mark.iconName != "generic-application";
}

} // namespace

Capabilities Capabilities::fromList(const std::vector<std::string>& names)
{
    Capabilities c;
    for (const auto& n : names) {
        // A flag once set stays set, so order and repeats in the list do not matter and unknown
        // names change nothing.
        c.bodyMarkup = c.bodyMarkup || n == "body-markup";
        c.bodyHyperlinks = c.bodyHyperlinks || n == "body-hyperlinks";
        c.actions = c.actions || n == "actions";
    }
    return c;
}

std::string bodyText(const ActivityView& view, const Capabilities& capabilities)
{
    std::vector<std::string> lines;
    for (const auto& line : view.lines) {
        const std::string text = line.text();
        if (!capabilities.bodyMarkup) {
            lines.push_back(text);
        } else if (capabilities.bodyHyperlinks && line.url && URL::fromString(*line.url)) {
            // The URL is escaped too, or a quote in it would end the href attribute. A URL that
            // does not parse falls through to plain escaped text.
            lines.push_back("<a href=\"" + escapeHtml(*line.url) + "\">" + escapeHtml(text) + "</a>");
        } else {
            lines.push_back(escapeHtml(text));
        }
    }
    if (!view.trail.empty())
        lines.push_back(capabilities.bodyMarkup ? escapeHtml(view.trail) : view.trail);
    std::string body;
    for (const auto& l : lines) {
        if (!body.empty())
            body += '\n';
        body += l;
    }
    return body;
}

std::string appIcon(const ViewMark& mark, const SymbolIconName& iconNameOf)
{
    if (hasOwnIcon(mark))
        return fileURI(*mark.iconPath);
    // Calling an empty std::function throws, hence the test before the call.
    if (mark.symbol && iconNameOf)
        if (auto name = iconNameOf(*mark.symbol))
            return *name;
    return std::string(genericIconName);
}

DesktopNotification notificationFor(const ActivityView& view, const Capabilities& capabilities,
    const SymbolIconName& iconNameOf, const SymbolImageOf& imageOf)
{
    DesktopNotification n;
    n.appName = view.name.empty() ? std::string(unnamedApplication) : view.name;
    n.appIcon = appIcon(view.mark, iconNameOf);
    n.summary = view.title;
    n.body = bodyText(view, capabilities);
    n.desktopEntry = view.desktopEntry;
    n.value = view.progress;
    const auto tint = view.keylineTint ? systemColour(view.keylineTint->name) : std::nullopt;
    if (tint) {
        n.highlight = colourText(*tint);
        // An application's own icon keeps its colours; only a symbol is ours to draw.
        if (view.mark.symbol && !hasOwnIcon(view.mark) && imageOf)
            n.image = imageOf(*view.mark.symbol, *tint);
    }
    if (capabilities.actions) {
        if (view.widgetURL && URL::fromString(*view.widgetURL))
            n.actions.push_back({std::string(defaultActionKey), "Open", *view.widgetURL});
        int index = 0;
        for (const auto& action : view.actions) {
            if (!URL::fromString(action.url))
                continue;
            // The index moves only when an action is added: with the second of three URLs
            // unparsable, the keys are action-0 and action-1.
            n.actions.push_back({"action-" + std::to_string(index++), action.title, action.url});
        }
    }
    return n;
}

} // namespace platform::notifications
