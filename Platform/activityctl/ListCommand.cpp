// activityctl list [--json]: the activities the service lists now (active or
// stale), in request order.

#include "ActivityKit/DateText.h"
#include "activityctl/ActivityIds.h"
#include "activityctl/ActivityViews.h"
#include "activityctl/Command.h"
#include "activityctl/Commands.h"
#include "activityctl/Table.h"

#include <boost/json/array.hpp>

#include <map>
#include <ostream>

namespace platform::activityctl {

namespace {

// When each activity was requested, as far as the journal remembers.
std::map<std::string, Date> requestTimes(ActivityStore& store)
{
    std::map<std::string, Date> times;
    try {
        for (const auto& e : store.journal())
            if (e.event == "request" && e.id)
                times[*e.id] = e.time;
    } catch (const ActivityError&) {
        // Ages are a courtesy; the list itself has been read.
    }
    return times;
}

Tone stateTone(ActivityState state)
{
    return state == ActivityState::active ? Tone::green
        : state == ActivityState::stale   ? Tone::yellow
                                          : Tone::dim;
}

} // namespace

int listCommand(CommandContext& ctx)
{
    const Arguments& args = ctx.arguments;
    if (!args.positional.empty())
        return ctx.badInput("list takes no arguments besides --json");
    std::vector<ActivityRecord> records;
    try {
        records = ctx.store().listed();
    } catch (const ActivityError& e) {
        return ctx.fail(e.description());
    }
    if (args.has("--json")) {
        boost::json::array out;
        for (const auto& r : records)
            out.push_back(recordJson(r));
        printJson(ctx.out, out);
        return 0;
    }
    if (records.empty()) {
        ctx.out << "No activities.\n";
        return 0;
    }
    std::vector<std::string> ids;
    for (const auto& r : records)
        ids.push_back(r.id);
    const auto shortened = shortIds(ids);
    const auto requested = requestTimes(ctx.store());
    const Date now = std::chrono::system_clock::now();
    // The title and the trail as the activity shows them, drawn by the
    // widget extension; "-" for one it does not draw.
    ActivityViews views;

    Table table({"ID", "STATE", "TITLE", "TRAIL", "AGE"}, 2);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        auto when = requested.find(r.id);
        std::string age = when == requested.end()
            ? "-"
            : ageText(std::chrono::duration<double>(now - when->second).count());
        auto view = views.of(r.attributes, r.contentState);
        table.addRow({{shortened[i]}, {std::string(toString(r.state)), stateTone(r.state)},
            {view ? view->title : "-"}, {view ? view->trail : "-"}, {age}});
    }
    table.print(ctx.out, ctx.terminal());
    return 0;
}

} // namespace platform::activityctl
