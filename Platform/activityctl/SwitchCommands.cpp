// activityctl enable, disable, status: the user's switch for Live Activities.

#include "activityctl/Command.h"
#include "activityctl/Commands.h"

#include <boost/json/object.hpp>

#include <ostream>

namespace platform::activityctl {

namespace {
// Common body of enable and disable: `name` only words the usage message, while `enabled` is both
// the value stored and the word echoed. The echo comes after setEnabled returns, so a store that
// throws yields the failure status and no "enabled" or "disabled" on the output.
int setSwitch(CommandContext& ctx, const char* name, bool enabled)
{
    if (!ctx.arguments.positional.empty())
        return ctx.badInput(std::string(name) + " takes no arguments");
    try {
        ctx.store().setEnabled(enabled);
    } catch (const ActivityError& e) {
        return ctx.fail(e.description());
    }
    ctx.out << (enabled ? "enabled\n" : "disabled\n");
    return 0;
}
} // namespace

int enableCommand(CommandContext& ctx)
{
    return setSwitch(ctx, "enable", true);
}

int disableCommand(CommandContext& ctx)
{
    return setSwitch(ctx, "disable", false);
}

int statusCommand(CommandContext& ctx)
{
    if (!ctx.arguments.positional.empty())
        return ctx.badInput("status takes no arguments");
    // An unusable store would read as "enabled"; say what is wrong instead.
    if (auto problem = ctx.store().problem())
        return ctx.fail(*problem);
    const bool enabled = ctx.store().areActivitiesEnabled();
    if (ctx.arguments.has("--json")) {
        // The count is taken before any JSON is printed, so a listed() that throws ends in fail()
        // without half an answer on the output. Plain status does not read the list, so this
        // failure cannot reach it.
        std::size_t listed = 0;
        try {
            listed = ctx.store().listed().size();
        } catch (const ActivityError& e) {
            return ctx.fail(e.description());
        }
        printJson(ctx.out,
            boost::json::object {{"enabled", enabled}, {"store", ctx.store().folder().string()},
                {"listed", listed}});
        return 0;
    }
    ctx.out << (enabled ? "enabled\n" : "disabled\n");
    return 0;
}

} // namespace platform::activityctl
