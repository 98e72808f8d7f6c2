// activityctl dismiss ID: the user takes an activity off the screen.

#include "activityctl/Command.h"
#include "activityctl/Commands.h"

#include <ostream>

namespace platform::activityctl {

int dismissCommand(CommandContext& ctx)
{
    auto args = parseArguments(ctx.args, {});
    if (args.error)
        return ctx.badInput(*args.error);
    if (args.positional.size() != 1)
        return ctx.badInput("dismiss takes one activity id");
    const auto& id = args.positional[0];
    // An unknown id is the caller's mistake (bad input); a store that cannot
    // be used is not.
    if (auto problem = ctx.store().problem())
        return ctx.fail(*problem);
    try {
        if (!ctx.store().find(id))
            return ctx.badInput("no activity has the id " + id);
        ctx.store().dismiss(id);
    } catch (const ActivityError& e) {
        return ctx.fail(e.description());
    }
    ctx.out << "Dismissed " << id << ".\n";
    return 0;
}

} // namespace platform::activityctl
