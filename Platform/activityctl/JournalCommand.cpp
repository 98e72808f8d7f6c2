// activityctl journal [--json]: what the service did, oldest first.

#include "ActivityKit/DateText.h"
#include "Foundation/JsonWriter.h"
#include "activityctl/ActivityIds.h"
#include "activityctl/ActivityViews.h"
#include "activityctl/Command.h"
#include "activityctl/Commands.h"
#include "activityctl/Table.h"

#include <boost/json/array.hpp>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>

namespace platform::activityctl {

namespace {

std::string textOf(const boost::json::value* value)
{
    if (!value)
        return {};
    return value->is_string() ? std::string(value->get_string()) : platform::jsonText(*value);
}

// The title an event's content shows, as the widget extension draws it with
// the activity's attributes; none where it draws nothing of it.
class ContentTitles {
public:
    explicit ContentTitles(ActivityStore& store)
        : store_(store)
    {
    }

    std::optional<std::string> of(const JournalEntry& e)
    {
        const auto* content = e.details.if_contains("contentState");
        if (!content || !e.id)
            return std::nullopt;
        auto attributes = attributesOf(*e.id);
        if (!attributes)
            return std::nullopt;
        auto view = views_.of(*attributes, platform::jsonText(*content));
        if (!view)
            return std::nullopt;
        return view->title;
    }

private:
    const std::optional<std::string>& attributesOf(const std::string& id)
    {
        auto known = attributes_.find(id);
        if (known != attributes_.end())
            return known->second;
        std::optional<std::string> attributes;
        try {
            if (auto record = store_.find(id))
                attributes = record->attributes;
        } catch (const ActivityError&) {
            // Titles are a courtesy; the journal itself has been read.
        }
        return attributes_.emplace(id, std::move(attributes)).first->second;
    }

    ActivityStore& store_;
    ActivityViews views_;
    std::map<std::string, std::optional<std::string>> attributes_;
};

// One line about what an event carried: a content's title (or, where the
// extension draws nothing of it, the content itself), a refusal's reason,
// an opened URL, an end's policy.
std::string detailOf(const JournalEntry& e, const std::optional<std::string>& title)
{
    const auto& d = e.details;
    std::string detail;
    if (auto* content = d.if_contains("contentState")) {
        detail = title ? *title : textOf(content);
    } else if (auto* error = d.if_contains("error")) {
        detail = textOf(error);
    } else if (auto* url = d.if_contains("url")) {
        detail = textOf(url);
    } else if (auto* policy = d.if_contains("dismissalPolicy")) {
        detail = textOf(policy);
        if (auto* until = d.if_contains("dismissalDate"))
            detail += " until " + textOf(until);
    }
    return detail;
}

Tone eventTone(const std::string& event)
{
    if (event == "request")
        return Tone::green;
    if (event == "refuse")
        return Tone::red;
    if (event == "open")
        return Tone::cyan;
    if (event == "end" || event == "dismiss")
        return Tone::dim;
    return Tone::plain;
}

// "2026-12-20 04:18:30": the journal's UTC time, to the second.
std::string timeText(Date time)
{
    std::string text = utcText(time);
    if (text.size() >= 19) {
        text.resize(19);
        text[10] = ' ';
    }
    return text;
}

} // namespace

int journalCommand(CommandContext& ctx)
{
    const Arguments& args = ctx.arguments;
    if (!args.positional.empty())
        return ctx.badInput("journal takes no arguments besides --json");
    std::vector<JournalEntry> entries;
    try {
        entries = ctx.store().journal();
    } catch (const ActivityError& e) {
        return ctx.fail(e.description());
    }
    if (args.has("--json")) {
        boost::json::array out;
        for (const auto& e : entries)
            out.push_back(e.json());
        printJson(ctx.out, out);
        return 0;
    }
    if (entries.empty()) {
        ctx.out << "No events.\n";
        return 0;
    }
    std::vector<std::string> ids;
    for (const auto& e : entries)
        if (e.id && std::find(ids.begin(), ids.end(), *e.id) == ids.end())
            ids.push_back(*e.id);
    const auto shortened = shortIds(ids);

    // An activity of a type the extension draws goes by what it shows; one
    // of any other type is named by its type too.
    ContentTitles titles(ctx.store());
    std::vector<std::optional<std::string>> titled;
    std::set<std::string> drawnTypes;
    for (const auto& e : entries) {
        titled.push_back(titles.of(e));
        if (titled.back())
            drawnTypes.insert(e.type);
    }

    Table table({"TIME (UTC)", "EVENT", "ID", "DETAIL"}, 3);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        std::string id = "-";
        if (e.id)
            id = shortened[std::size_t(std::find(ids.begin(), ids.end(), *e.id) - ids.begin())];
        std::string detail = detailOf(e, titled[i]);
        if (!e.type.empty() && !drawnTypes.count(e.type))
            detail = detail.empty() ? e.type : e.type + ": " + detail;
        table.addRow({{timeText(e.time)}, {e.event, eventTone(e.event)}, {id}, {detail}});
    }
    table.print(ctx.out, Terminal::standardOutput());
    return 0;
}

} // namespace platform::activityctl
