// activityctl journal [--json]: what the service did, oldest first.

#include "ActivityKit/DateText.h"
#include "Foundation/JsonWriter.h"
#include "activityctl/ActivityIds.h"
#include "activityctl/Command.h"
#include "activityctl/Commands.h"
#include "activityctl/Table.h"

#include <boost/json/array.hpp>

#include <algorithm>
#include <ostream>

namespace platform::activityctl {

namespace {

std::string textOf(const boost::json::value* value)
{
    if (!value)
        return {};
    return value->is_string() ? std::string(value->get_string()) : platform::jsonText(*value);
}

// One line about what an event carried: a content's title, a refusal's
// reason, an opened URL, an end's policy.
std::string detailOf(const JournalEntry& e)
{
    const auto& d = e.details;
    std::string detail;
    if (auto* content = d.if_contains("contentState")) {
        auto* title = content->is_object() ? content->as_object().if_contains("title") : nullptr;
        detail = title && title->is_string() ? textOf(title) : textOf(content);
    } else if (auto* error = d.if_contains("error")) {
        detail = textOf(error);
    } else if (auto* url = d.if_contains("url")) {
        detail = textOf(url);
    } else if (auto* policy = d.if_contains("dismissalPolicy")) {
        detail = textOf(policy);
        if (auto* until = d.if_contains("dismissalDate"))
            detail += " until " + textOf(until);
    }
    if (e.type != "IslandAttributes" && !e.type.empty())
        detail = detail.empty() ? e.type : e.type + ": " + detail;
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

    Table table({"TIME (UTC)", "EVENT", "ID", "DETAIL"}, 3);
    for (const auto& e : entries) {
        std::string id = "-";
        if (e.id)
            id = shortened[std::size_t(std::find(ids.begin(), ids.end(), *e.id) - ids.begin())];
        table.addRow({{timeText(e.time)}, {e.event, eventTone(e.event)}, {id}, {detailOf(e)}});
    }
    table.print(ctx.out, Terminal::standardOutput());
    return 0;
}

} // namespace platform::activityctl
