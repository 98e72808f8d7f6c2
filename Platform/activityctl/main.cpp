// activityctl: the user's and the tests' side of the Live Activity service.
// It works on this user's store directly; every command runs and exits.

#include "activityctl/Command.h"
#include "activityctl/Commands.h"

#include <iostream>
#include <string_view>

using namespace platform::activityctl;

namespace {

constexpr std::string_view usage = R"(usage: activityctl COMMAND [ARGUMENTS]

  list [--json]            the activities listed now (active or stale), oldest first
  journal [--json]         what the service did, oldest first
  dismiss ID               take an activity off the screen, as the user would
  enable                   switch Live Activities on
  disable                  switch Live Activities off
  status                   show the switch: enabled or disabled
  render (ID or --state FILE) [--format text|json|html]
                           draw an activity, or a state file's content, through Glimmerpane
  serve [--port N]         a live page on 127.0.0.1 showing every activity as it changes

The store is $XDG_RUNTIME_DIR/live-activities/ (or ~/.local/state/live-activities/).
)";

struct Entry {
    std::string_view name;
    Command run;
};

// A new command is one file with its function and one line here.
constexpr Entry commands[] = {
    {"list", listCommand},
    {"journal", journalCommand},
    {"dismiss", dismissCommand},
    {"enable", enableCommand},
    {"disable", disableCommand},
    {"status", statusCommand},
    {"render", renderCommand},
    {"serve", serveCommand},
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << usage;
        return exitBadInput;
    }
    if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        std::cout << usage;
        return 0;
    }
    std::string name = args[0];
    args.erase(args.begin());
    CommandContext ctx(argv[0], std::move(args), std::cout, std::cerr);
    for (const auto& command : commands)
        if (command.name == name)
            return command.run(ctx);
    return ctx.badInput("unknown command " + name + " (activityctl help lists them)");
}
