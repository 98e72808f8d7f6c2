// activityctl journal [--json]: what the service did, oldest first.

#include "ActivityKit/DateText.h"
#include "activityctl/Command.h"
#include "activityctl/Commands.h"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <ostream>

namespace platform::activityctl {

int journalCommand(CommandContext& ctx)
{
    auto args = parseArguments(ctx.args, {"--json"});
    if (args.error)
        return ctx.badInput(*args.error);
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
    for (const auto& e : entries) {
        ctx.out << e.seq << "  " << utcText(e.time) << "  " << e.event << "  " << e.type;
        if (e.id)
            ctx.out << "  " << *e.id;
        if (!e.details.empty())
            ctx.out << "  " << boost::json::serialize(e.details);
        ctx.out << '\n';
    }
    return 0;
}

} // namespace platform::activityctl
