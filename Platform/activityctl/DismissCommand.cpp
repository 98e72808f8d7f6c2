// activityctl dismiss ID: the user takes an activity off the screen.

#include "activityctl/Command.h"
#include "activityctl/Commands.h"

#include <ostream>

namespace platform::activityctl {

int dismissCommand(CommandContext& ctx)
{
    const Arguments& args = ctx.arguments;
    if (args.positional.size() != 1)
        return ctx.badInput("dismiss takes one activity id");
    const auto& text = args.positional[0];
    // An unknown id is the caller's mistake (bad input); a store that cannot
    // be used is not.
    if (auto problem = ctx.store().problem())
        return ctx.fail(*problem);
    try {
        // What is on screen can be dismissed: the listed activities and the
        // ended ones that stay a while.
        auto lookup = lookUpActivity(ctx.store(), text, ctx.store().onScreen());
        if (lookup.elsewhere)
            return ctx.badInput("the activity " + lookup.elsewhere->id + " is no longer listed (it is " +
                std::string(toString(lookup.elsewhere->state)) + ")");
        if (!lookup.found)
            return ctx.badInput(lookup.error);
        ctx.store().dismiss(lookup.found->id);
        ctx.out << "Dismissed " << lookup.found->id << ".\n";
    } catch (const ActivityError& e) {
        return ctx.fail(e.description());
    }
    return 0;
}

} // namespace platform::activityctl
