// activityctl: the user's and the tests' side of the Live Activity service.
// It works on this user's store directly; every command runs and exits.

#include "activityctl/Command.h"
#include "activityctl/CommandLine.h"
#include "activityctl/Commands.h"

#include <iostream>
#include <string_view>

using namespace platform::activityctl;

namespace {

struct Entry {
    std::string_view name;
    Command run;
};

// A new command is one file with its function, one line here and its options
// in CommandLine.cpp.
constexpr Entry commands[] = {
    {"list", listCommand},
    {"journal", journalCommand},
    {"dismiss", dismissCommand},
    {"enable", enableCommand},
    {"disable", disableCommand},
    {"status", statusCommand},
    {"render", renderCommand},
    {"serve", serveCommand},
    {"notify", notifyCommand},
    {"island", islandCommand},
    {"check", checkCommand},
    {"watch", watchCommand},
};

int runCommand(const Invocation& invocation, const char* program)
{
    CommandContext ctx(program, invocation.arguments, std::cout, std::cerr);
    for (const auto& command : commands) {
        if (command.name != invocation.command->name)
            continue;
        try {
            return command.run(ctx);
        } catch (const std::exception& e) {
            // Whatever a command did not expect still ends in one plain line.
            return ctx.fail(plainReason(e));
        }
    }
    return ctx.fail(std::string(invocation.command->name) + " is not part of this build");
}

} // namespace

int main(int argc, char** argv)
{
    const Invocation invocation = scanCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    using Action = Invocation::Action;
    switch (invocation.action) {
    case Action::overview:
        std::cout << overviewText();
        return 0;
    case Action::commandUsage:
        std::cout << usageText(*invocation.command);
        return 0;
    case Action::version:
        std::cout << versionText();
        return 0;
    case Action::badInput:
        if (argc < 2)
            std::cerr << overviewText();
        else
            std::cerr << "activityctl: " << invocation.error << '\n';
        return exitBadInput;
    case Action::run:
        break;
    }
    return runCommand(invocation, argv[0]);
}
