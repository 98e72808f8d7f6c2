// activityctl list [--json]: the activities the service lists now (active or
// stale), in request order.

#include "ActivityKit/DateText.h"
#include "activityctl/Command.h"
#include "activityctl/Commands.h"

#include <boost/json/array.hpp>

#include <ostream>

namespace platform::activityctl {

int listCommand(CommandContext& ctx)
{
    auto args = parseArguments(ctx.args, {"--json"});
    if (args.error)
        return ctx.badInput(*args.error);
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
    if (records.empty())
        ctx.out << "No activities.\n";
    for (const auto& r : records) {
        ctx.out << r.id << "  " << r.type << "  " << toString(r.state);
        if (r.staleDate)
            ctx.out << "  stale at " << utcText(*r.staleDate);
        ctx.out << "\n  attributes:    " << r.attributes << "\n  content state: " << r.contentState << '\n';
    }
    return 0;
}

} // namespace platform::activityctl
