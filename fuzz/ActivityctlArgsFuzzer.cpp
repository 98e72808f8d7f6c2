// activityctl's command line scan on any argument list: the input is the
// arguments after the program's name, separated by NUL bytes. Whatever the
// list, the scan ends in one decision; a mistake is one line; help names a
// command with a usage; and a command's arguments, written in their canonical
// form, scan to the same options and operands.

#include "activityctl/CommandLine.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace platform::activityctl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += char(data[i]);
    }
    if (size == 0)
        args.clear();
    if (args.size() > 64)
        return 0;

    const Invocation got = scanCommandLine(args);
    using Action = Invocation::Action;
    switch (got.action) {
    case Action::badInput:
        // One line, which no argument can turn into terminal controls.
        if (got.error.empty())
            std::abort();
        for (char c : got.error)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                std::abort();
        break;
    case Action::commandUsage:
        if (!got.command || usageText(*got.command).rfind("usage: activityctl ", 0) != 0)
            std::abort();
        break;
    case Action::overview:
    case Action::version:
        break;
    case Action::run: {
        if (!got.command || got.arguments.error)
            std::abort();
        std::vector<std::string> again {std::string(got.command->name)};
        for (auto& a : got.arguments.canonical())
            again.push_back(a);
        const Invocation rescanned = scanCommandLine(again);
        if (rescanned.action != Action::run || rescanned.command != got.command ||
            rescanned.arguments.options != got.arguments.options ||
            rescanned.arguments.positional != got.arguments.positional)
            std::abort();
        break;
    }
    }
    return 0;
}
