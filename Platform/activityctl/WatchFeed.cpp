#include "activityctl/WatchFeed.h"

#include "Foundation/HtmlEscape.h"

#include "Foundation/JsonWriter.h"
#include "activityctl/Table.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace platform::activityctl {

namespace json = boost::json;

namespace {

// A score written as people and programs expect it: 0 rather than 0E0.
json::value scoreJson(double score)
{
    if (std::isfinite(score) && std::trunc(score) == score && std::fabs(score) < 9.0e15)
        return static_cast<std::int64_t>(score);
    return score;
}

json::value optionalJson(const std::optional<std::string>& text)
{
    return text ? json::value(*text) : json::value(nullptr);
}

json::object activityJson(const WatchedActivity& a)
{
    const auto& v = a.view;
    json::array lines;
    for (const auto& line : v.lines)
        lines.emplace_back(line.text());
    json::object o;
    o["id"] = a.id;
    o["type"] = a.type;
    o["activityState"] = a.activityState;
    o["relevanceScore"] = scoreJson(a.relevanceScore);
    o["name"] = v.name;
    o["title"] = v.title;
    o["trail"] = v.trail;
    o["progress"] = v.progress ? json::value(*v.progress) : json::value(nullptr);
    o["symbol"] = optionalJson(v.mark.symbol);
    o["tint"] = v.keylineTint ? json::value(v.keylineTint->name) : json::value(nullptr);
    o["lines"] = std::move(lines);
    o["url"] = optionalJson(v.widgetURL);
    return o;
}

// A text of the activity's as one line of the bar: controls and runs of
// white space made harmless first (Table.h), then escaped for markup.
std::string barText(std::string_view text)
{
    return markupEscaped(printable(text));
}

// A line's texts (its text, then its tag) two spaces apart, as the title
// and the line read elsewhere; each made harmless on its own, so that the
// gap between them stays.
std::string barLine(const presentations::ViewLine& line)
{
    std::string out;
    for (const auto& text : line.texts) {
        if (text.empty())
            continue;
        if (!out.empty())
            out += "  ";
        out += barText(text);
    }
    return out;
}

json::object waybarObject(const std::vector<WatchedActivity>& activities)
{
    json::object o;
    if (activities.empty()) {
        o["text"] = "";
        o["tooltip"] = "";
        o["class"] = "idle";
        return o;
    }
    const auto& first = activities.front();
    const auto& v = first.view;
    o["text"] = barText(v.trail.empty() ? v.title : v.trail);
    o["alt"] = v.mark.symbol.value_or("");
    std::string tooltip = barText(v.title);
    for (const auto& line : v.lines)
        tooltip += "\n" + barLine(line);
    // The others that are listed, one line each, below a blank one.
    for (std::size_t i = 1; i < activities.size(); ++i) {
        const auto& other = activities[i].view;
        tooltip += (i == 1 ? "\n\n" : "\n") + barText(other.title);
        if (!other.trail.empty())
            tooltip += "  " + barText(other.trail);
    }
    o["tooltip"] = tooltip;
    // Class names go into waybar's style sheet as they stand; only the
    // tint's own name (a word) is used there, never a text of the activity.
    json::array classes;
    if (v.keylineTint && !v.keylineTint->name.empty() &&
        std::all_of(v.keylineTint->name.begin(), v.keylineTint->name.end(),
            [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }))
        classes.emplace_back(v.keylineTint->name);
    classes.emplace_back(first.activityState);
    o["class"] = std::move(classes);
    if (v.progress)
        o["percentage"] = *v.progress;
    return o;
}

} // namespace

std::optional<WatchFormat> watchFormatOf(std::string_view name)
{
    return valueNamed<WatchFormat>(name);
}

void orderByRelevance(std::vector<WatchedActivity>& activities)
{
    std::stable_sort(activities.begin(), activities.end(), [](const auto& a, const auto& b) {
        if (a.relevanceScore != b.relevanceScore)
            return a.relevanceScore > b.relevanceScore;
        return a.order > b.order;
    });
}

std::string watchLine(WatchFormat format, const std::vector<WatchedActivity>& activities)
{
    if (format == WatchFormat::waybar)
        return jsonText(waybarObject(activities));
    json::array list;
    for (const auto& a : activities)
        list.push_back(activityJson(a));
    return jsonText(json::object {{"activities", std::move(list)}});
}

std::string markupEscaped(std::string_view text)
{
    // Pango's markup is XML: the page's escaping (entities for & < > " ',
    // U+FFFD for a NUL, which XML cannot hold) makes inert markup text too.
    return escapeHtml(text);
}

} // namespace platform::activityctl
