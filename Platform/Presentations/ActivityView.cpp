/*
 * Reads the widget extension's JSON answer into an ActivityView of plain values. readActivityView
 * takes the name from the application, the title, lines and actions from the lock screen, and the
 * mark, trail, progress and tint from the island, then gathers the links of all presentations.
 * Missing or wrongly typed members leave their fields at the defaults, and answerProblem is the
 * separate check that tells a failed answer from a usable one. The helpers pass pointers into the
 * JSON, which must outlive the reading; the view itself owns its strings.
 */
#include "Presentations/ActivityView.h"

#include "Foundation/JsonWriter.h"
#include "Presentations/Progress.h"
#include "Presentations/TreeReader.h"

#include <algorithm>

namespace platform::presentations {

namespace json = boost::json;
using namespace tree;

namespace {

// Null for a value that is not an object as well as for a missing key, so lookups can be chained
// without checking types first.
const json::value* memberOf(const json::value& v, std::string_view key)
{
    const auto* o = v.if_object();
    return o ? o->if_contains(key) : nullptr;
}

// A node's children with every ForEach replaced by its own children.
void flattened(const json::value& node, std::vector<const json::value*>& out, int depth = 0)
{
    // Bounds the recursion on deeply nested input; anything below the limit is left out.
    if (depth > maxDepth)
        return;
    for (const auto& child : childrenOf(node)) {
        if (kindOf(child) == "ForEach")
            flattened(child, out, depth + 1);
        else
            out.push_back(&child);
    }
}

// The Links to Labels under a node: the actions of an action row.
void actionsOf(const json::value& node, std::vector<ViewAction>& out, int depth = 0)
{
    if (depth > maxDepth)
        return;
    // A Link ends the descent whether or not it counts as an action. One without a destination, or
    // whose first child is not a Label, adds nothing, which leaves its row to be read as text.
    if (kindOf(node) == "Link") {
        const auto& children = childrenOf(node);
        auto destination = stringArg(node, "destination");
        if (destination && !children.empty() && kindOf(children[0]) == "Label")
            out.push_back({stringArg(children[0], "title").value_or(""), *destination,
                stringArg(children[0], "systemImage").value_or("")});
        return;
    }
    for (const auto& child : childrenOf(node))
        actionsOf(child, out, depth + 1);
}

// The non-empty texts, `separator` apart.
std::string joined(const std::vector<std::string>& texts, std::string_view separator)
{
    std::string out;
    for (const auto& t : texts) {
        if (t.empty())
            continue;
        if (!out.empty())
            out += separator;
        out += t;
    }
    return out;
}

// Sorts the rows into actions, title and lines, in that order of tests. For rows "Pizza",
// "Arriving" and a row of labelled links, the title is "Pizza", the one line is "Arriving" and the
// links become actions.
void readLockScreen(const json::value& lockScreen, ActivityView& view)
{
    std::vector<const json::value*> rows;
    flattened(lockScreen, rows);
    bool titleRead = false;
    for (const auto* row : rows) {
        std::vector<ViewAction> actions;
        actionsOf(*row, actions);
        // One action makes the whole row an action row: other text in it is not read, and it can
        // never become the title.
        if (!actions.empty()) {
            view.actions.insert(view.actions.end(), actions.begin(), actions.end());
            continue;
        }
        ViewLine line;
        const json::value* content = row;
        // A row that is itself a Link gives its destination to the line, and the text is read from
        // its first child.
        if (kindOf(*row) == "Link") {
            line.url = stringArg(*row, "destination");
            if (!childrenOf(*row).empty())
                content = &childrenOf(*row)[0];
        }
        line.texts = textsOf(*content);
        if (line.texts.empty())
            continue; // a row with nothing to read (an image alone, a spacer)
        // The first row with text is the title, and only its text is kept. Its URL, if it has one,
        // still reaches view.urls through the link collection in readActivityView.
        if (!titleRead) {
            view.title = line.text();
            titleRead = true;
            continue;
        }
        view.lines.push_back(std::move(line));
    }
}

// Only the first Image found counts; with none, every field of the mark stays unset.
ViewMark markOf(const json::value& leading)
{
    ViewMark mark;
    if (const auto* image = firstOfKind(leading, "Image")) {
        mark.symbol = stringArg(*image, "systemName");
        const auto& icon = objectAt(argsOf(*image), "icon");
        mark.iconPath = optionalStringAt(icon, "path");
        mark.iconName = optionalStringAt(icon, "name");
    }
    return mark;
}

// Keeps the order of first appearance and drops repeats.
void addURL(std::vector<std::string>& urls, const std::string& url)
{
    if (std::find(urls.begin(), urls.end(), url) == urls.end())
        urls.push_back(url);
}

} // namespace

// Two spaces keep the texts of one row apart: "Gate" and "B12" read "Gate  B12". Empty texts leave
// no gap.
std::string ViewLine::text() const
{
    return joined(texts, "  ");
}

ActivityView readActivityView(const json::value& answer)
{
    ActivityView view;
    if (const auto* application = memberOf(answer, "application"); application && application->is_object()) {
        view.name = stringAt(application->get_object(), "name");
        if (auto path = optionalStringAt(application->get_object(), "path"))
            view.desktopEntry = desktopEntryId(*path);
    }
    const auto* lockScreen = memberOf(answer, "lockScreen");
    if (lockScreen)
        readLockScreen(*lockScreen, view);
    const auto* island = memberOf(answer, "dynamicIsland");
    if (island) {
        if (const auto* leading = memberOf(*island, "compactLeading"))
            view.mark = markOf(*leading);
        // The trail has to be set first, since progress is worked out from its text.
        view.trail = trailOf(answer);
        view.progress = progressPercent(view.trail);
        if (const auto* url = memberOf(*island, "widgetURL"); url && url->is_string())
            view.widgetURL = std::string(url->get_string());
        if (const auto* tint = memberOf(*island, "keylineTint"))
            view.keylineTint = colourOf(*tint);
    }

    // The widget URL goes first, and addURL then keeps a link to the same place from being listed
    // again.
    if (view.widgetURL)
        view.urls.push_back(*view.widgetURL);
    auto collect = [&](const std::string& url) { addURL(view.urls, url); };
    if (lockScreen)
        forEachLink(*lockScreen, collect);
    if (island) {
        // The fixed lists of regions and keys, not the order of members in the JSON, settle the
        // order of the URLs.
        if (const auto* expanded = memberOf(*island, "expanded"))
            for (const char* region : {"leading", "center", "trailing", "bottom"})
                if (const auto* presentation = memberOf(*expanded, region))
                    forEachLink(*presentation, collect);
        for (const char* key : {"compactLeading", "compactTrailing", "minimal"})
            if (const auto* presentation = memberOf(*island, key))
                forEachLink(*presentation, collect);
    }
    return view;
}

// None means the answer can be read. An error member is looked at first, so the extension's own
// message wins over the complaint about missing presentations.
std::optional<std::string> answerProblem(const json::value& answer)
{
    const auto* o = answer.if_object();
    if (!o)
        return "the widget extension's answer is not a JSON object";
    if (const auto* error = o->if_contains("error")) {
        if (error->is_string())
            return std::string(error->get_string());
        // An error that is not a string is reported as its JSON text, so its details are not lost.
        return platform::jsonText(*error);
    }
    // Only the presence of the keys is tested; a null under either one passes here and reads as an
    // empty presentation.
    if (!o->contains("lockScreen") || !o->contains("dynamicIsland"))
        return "the widget extension's answer has no presentations";
    return std::nullopt;
}

std::string trailOf(const json::value& answer)
{
    const auto* island = memberOf(answer, "dynamicIsland");
    const auto* trailing = island ? memberOf(*island, "compactTrailing") : nullptr;
    return trailing ? joined(textsOf(*trailing), " ") : std::string();
}

// None without a colour name; a colour that gives no opacity is taken as fully opaque, 1.0.
std::optional<ViewColour> colourOf(const json::value& colour)
{
    const auto* o = colour.if_object();
    if (!o)
        return std::nullopt;
    auto name = optionalStringAt(*o, "color");
    if (!name || name->empty())
        return std::nullopt;
    return ViewColour {std::move(*name), numberAt(*o, "opacity").value_or(1.0)};
}

// The file name without its suffix: "/usr/share/applications/maps.desktop" gives "maps". A path
// with another ending, or a file named just ".desktop", gives none.
std::optional<std::string> desktopEntryId(std::string_view appPath)
{
    constexpr std::string_view suffix = ".desktop";
    const auto slash = appPath.rfind('/');
    std::string_view file = slash == std::string_view::npos ? appPath : appPath.substr(slash + 1);
    if (!file.ends_with(suffix) || file.size() == suffix.size())
        return std::nullopt;
    return std::string(file.substr(0, file.size() - suffix.size()));
}

} // namespace platform::presentations
