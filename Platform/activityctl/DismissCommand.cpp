// activityctl dismiss (ID | --all): the user takes an activity, or every
// one, off the screen.

#include "activityctl/Command.h"
#include "activityctl/Commands.h"

#include <algorithm>
#include <ostream>

namespace platform::activityctl {

namespace {

bool stillOnScreen(ActivityStore& store, const std::string& id)
{
    auto shown = store.onScreen();
    return std::any_of(shown.begin(), shown.end(), [&](const ActivityRecord& r) { return r.id == id; });
}

int dismissAll(CommandContext& ctx)
{
    ActivityStore& store = ctx.store();
    try {
        auto shown = store.onScreen();
        if (shown.empty()) {
            ctx.out << "Nothing to dismiss.\n";
            return 0;
        }
        for (const auto& record : shown) {
            try {
                store.dismiss(record.id);
            } catch (const ActivityError& e) {
                // One that left the screen meanwhile (ended, dismissed
                // elsewhere) is where it was meant to go.
                if (stillOnScreen(store, record.id))
                    return ctx.fail(e.description());
                continue;
            }
            ctx.out << "Dismissed " << record.id << ".\n";
        }
    } catch (const ActivityError& e) {
        return ctx.fail(e.description());
    }
    return 0;
}

} // namespace

int dismissCommand(CommandContext& ctx)
{
    const Arguments& args = ctx.arguments;
    const bool all = args.has("--all");
    if (all ? !args.positional.empty() : args.positional.size() != 1)
        return ctx.badInput(all ? "dismiss --all takes no activity id" : "dismiss takes one activity id (or --all)");
    // An unknown id is the caller's mistake (bad input); a store that cannot
    // be used is not.
    if (auto problem = ctx.store().problem())
        return ctx.fail(*problem);
    if (all)
        return dismissAll(ctx);
    const auto& text = args.positional[0];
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
