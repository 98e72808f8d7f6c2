#include "Notifications/NotificationMapping.h"

#include "Foundation/URL.h"
#include "Surface/HtmlEscape.h"

#include <boost/json/parse.hpp>

#include <charconv>
#include <cstdio>

namespace platform::notifications {

namespace json = boost::json;

namespace {

const json::array noChildren;

std::string_view kindOf(const json::value& node)
{
    const auto* o = node.if_object();
    const auto* kind = o ? o->if_contains("kind") : nullptr;
    return kind && kind->is_string() ? std::string_view(kind->get_string()) : std::string_view();
}

const json::array& childrenOf(const json::value& node)
{
    const auto* o = node.if_object();
    const auto* children = o ? o->if_contains("children") : nullptr;
    return children && children->is_array() ? children->get_array() : noChildren;
}

std::optional<std::string> stringArg(const json::value& node, std::string_view name)
{
    const auto* o = node.if_object();
    const auto* args = o ? o->if_contains("args") : nullptr;
    const auto* value = args && args->is_object() ? args->get_object().if_contains(name) : nullptr;
    if (!value || !value->is_string())
        return std::nullopt;
    return std::string(value->get_string());
}

const json::value* member(const json::value& v, std::string_view name)
{
    const auto* o = v.if_object();
    return o ? o->if_contains(name) : nullptr;
}

// A node's children with every ForEach replaced by its own children.
void flattened(const json::value& node, std::vector<const json::value*>& out)
{
    for (const auto& child : childrenOf(node)) {
        if (kindOf(child) == "ForEach")
            flattened(child, out);
        else
            out.push_back(&child);
    }
}

// Every Text of a row, depth first, in order.
void textsOf(const json::value& node, std::vector<std::string>& out)
{
    if (kindOf(node) == "Text") {
        if (auto text = stringArg(node, "text"))
            out.push_back(*text);
        return;
    }
    for (const auto& child : childrenOf(node))
        textsOf(child, out);
}

// The Links to Labels under a node: the actions of an action row.
void actionsOf(const json::value& node, std::vector<ViewAction>& out)
{
    if (kindOf(node) == "Link") {
        const auto& children = childrenOf(node);
        auto destination = stringArg(node, "destination");
        if (destination && !children.empty() && kindOf(children[0]) == "Label")
            out.push_back({stringArg(children[0], "title").value_or(""), *destination});
        return;
    }
    for (const auto& child : childrenOf(node))
        actionsOf(child, out);
}

const json::value* firstOfKind(const json::value& node, std::string_view kind)
{
    if (kindOf(node) == kind)
        return &node;
    for (const auto& child : childrenOf(node))
        if (const auto* found = firstOfKind(child, kind))
            return found;
    return nullptr;
}

std::string joinedTexts(const std::vector<std::string>& texts)
{
    std::string out;
    for (const auto& t : texts) {
        if (t.empty())
            continue;
        if (!out.empty())
            out += "  ";
        out += t;
    }
    return out;
}

// A whole number of up to nine digits, an optional minus sign before it.
std::optional<std::int64_t> wholeNumber(std::string_view text)
{
    std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || digits.size() > 9)
        return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return text.starts_with('-') ? -value : value;
}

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

} // namespace

Capabilities Capabilities::fromList(const std::vector<std::string>& names)
{
    Capabilities c;
    for (const auto& n : names) {
        c.bodyMarkup = c.bodyMarkup || n == "body-markup";
        c.bodyHyperlinks = c.bodyHyperlinks || n == "body-hyperlinks";
        c.actions = c.actions || n == "actions";
    }
    return c;
}

ActivityView readPresentations(const json::value& presentations)
{
    ActivityView view;
    if (const auto* lockScreen = member(presentations, "lockScreen")) {
        std::vector<const json::value*> rows;
        flattened(*lockScreen, rows);
        bool headingRead = false;
        for (const auto* row : rows) {
            std::vector<ViewAction> actions;
            actionsOf(*row, actions);
            if (!actions.empty()) {
                view.actions.insert(view.actions.end(), actions.begin(), actions.end());
                continue;
            }
            ViewLine line;
            const json::value* content = row;
            if (kindOf(*row) == "Link") {
                line.url = stringArg(*row, "destination");
                if (!childrenOf(*row).empty())
                    content = &childrenOf(*row)[0];
            }
            textsOf(*content, line.texts);
            if (line.texts.empty())
                continue; // a row with nothing to read (an image alone, a spacer)
            if (!headingRead) {
                view.heading = joinedTexts(line.texts);
                headingRead = true;
                continue;
            }
            view.lines.push_back(std::move(line));
        }
    }
    if (const auto* island = member(presentations, "dynamicIsland")) {
        if (const auto* leading = member(*island, "compactLeading")) {
            if (const auto* image = firstOfKind(*leading, "Image")) {
                view.mark.symbol = stringArg(*image, "systemName");
                const auto* args = member(*image, "args");
                const auto* icon = args ? member(*args, "icon") : nullptr;
                if (icon) {
                    if (const auto* path = member(*icon, "path"); path && path->is_string())
                        view.mark.iconPath = std::string(path->get_string());
                    if (const auto* name = member(*icon, "name"); name && name->is_string())
                        view.mark.iconName = std::string(name->get_string());
                }
            }
        }
        if (const auto* trailing = member(*island, "compactTrailing"))
            if (const auto* text = firstOfKind(*trailing, "Text"))
                view.trail = stringArg(*text, "text").value_or("");
        if (const auto* url = member(*island, "widgetURL"); url && url->is_string())
            view.widgetURL = std::string(url->get_string());
    }
    return view;
}

std::optional<std::int32_t> progressValue(std::string_view trail)
{
    if (trail.ends_with('%')) {
        auto value = wholeNumber(trail.substr(0, trail.size() - 1));
        if (!value || *value < 0 || *value > 100)
            return std::nullopt;
        return std::int32_t(*value);
    }
    const auto slash = trail.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto numerator = wholeNumber(trail.substr(0, slash));
    auto denominator = wholeNumber(trail.substr(slash + 1));
    if (!numerator || !denominator || *denominator <= 0 || *numerator < 0 || *numerator > *denominator)
        return std::nullopt;
    return std::int32_t(*numerator * 100 / *denominator);
}

std::string bodyText(const ActivityView& view, const Capabilities& capabilities)
{
    std::vector<std::string> lines;
    for (const auto& line : view.lines) {
        const std::string text = joinedTexts(line.texts);
        if (!capabilities.bodyMarkup) {
            lines.push_back(text);
        } else if (capabilities.bodyHyperlinks && line.url && URL::fromString(*line.url)) {
            lines.push_back(
                "<a href=\"" + surface::escapeHtml(*line.url) + "\">" + surface::escapeHtml(text) + "</a>");
        } else {
            lines.push_back(surface::escapeHtml(text));
        }
    }
    if (!view.trail.empty() && !progressValue(view.trail))
        lines.push_back(capabilities.bodyMarkup ? surface::escapeHtml(view.trail) : view.trail);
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
    // The project's own generic image means the application has no icon.
    if (mark.iconPath && !mark.iconPath->empty() && mark.iconName != "generic-application")
        return fileURI(*mark.iconPath);
    if (mark.symbol && iconNameOf)
        if (auto name = iconNameOf(*mark.symbol))
            return *name;
    return std::string(genericIconName);
}

std::optional<std::string> desktopEntryId(std::string_view appPath)
{
    constexpr std::string_view suffix = ".desktop";
    const auto slash = appPath.rfind('/');
    std::string_view file = slash == std::string_view::npos ? appPath : appPath.substr(slash + 1);
    if (!file.ends_with(suffix) || file.size() == suffix.size())
        return std::nullopt;
    return std::string(file.substr(0, file.size() - suffix.size()));
}

namespace {
std::optional<std::string> stringMember(std::string_view jsonText, std::string_view key)
{
    boost::system::error_code ec;
    auto value = json::parse(jsonText, ec);
    if (ec)
        return std::nullopt;
    const auto* found = member(value, key);
    if (!found || !found->is_string())
        return std::nullopt;
    return std::string(found->get_string());
}
} // namespace

std::string appName(std::string_view attributesJson, std::string_view fallback)
{
    return stringMember(attributesJson, "name").value_or(std::string(fallback));
}

std::optional<std::string> appPath(std::string_view contentStateJson)
{
    return stringMember(contentStateJson, "appPath");
}

DesktopNotification notificationFor(const ActivityView& view, const std::string& name,
    const std::optional<std::string>& path, const Capabilities& capabilities,
    const SymbolIconName& iconNameOf)
{
    DesktopNotification n;
    n.appName = name;
    n.appIcon = appIcon(view.mark, iconNameOf);
    n.summary = view.heading;
    n.body = bodyText(view, capabilities);
    if (path)
        n.desktopEntry = desktopEntryId(*path);
    n.value = progressValue(view.trail);
    if (capabilities.actions) {
        if (view.widgetURL && URL::fromString(*view.widgetURL))
            n.actions.push_back({std::string(defaultActionKey), "Open", *view.widgetURL});
        int index = 0;
        for (const auto& action : view.actions) {
            if (!URL::fromString(action.url))
                continue;
            n.actions.push_back({"action-" + std::to_string(index++), action.title, action.url});
        }
    }
    return n;
}

} // namespace platform::notifications
