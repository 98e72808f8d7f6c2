#pragma once
// What every activityctl command gets, and the small helpers they share.
//
// A command is a function from its context to the exit status. It writes its
// results to `out`; a failure is one line on `err` and a non-zero status:
// 2 for bad input (nothing was tried), 1 when the service could not do it.
// A command that changes the store changes nothing when it fails.

#include "ActivityKit/ActivityStore.h"

#include <boost/json/object.hpp>

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::activityctl {

inline constexpr int exitFailure = 1;
inline constexpr int exitBadInput = 2;

class CommandContext {
public:
    CommandContext(std::string program, std::vector<std::string> args, std::ostream& out, std::ostream& err)
        : program(std::move(program))
        , args(std::move(args))
        , out(out)
        , err(err)
    {
    }

    std::string program; // argument 0, for finding programs installed beside us
    std::vector<std::string> args; // after the command's name
    std::ostream& out;
    std::ostream& err;

    // This user's store, opened on first use.
    ActivityStore& store();

    // "activityctl: <message>" on standard error; returns `status`.
    int fail(std::string_view message, int status = exitFailure);
    int badInput(std::string_view message) { return fail(message, exitBadInput); }

private:
    std::unique_ptr<ActivityStore> store_;
};

using Command = int (*)(CommandContext&);

// The arguments of a command: flags it knows and the rest, in order.
struct Arguments {
    std::vector<std::string> flags; // as given, e.g. "--json"
    std::vector<std::string> positional;
    std::optional<std::string> error; // an option the command does not take

    bool has(std::string_view flag) const;
};
Arguments parseArguments(
    const std::vector<std::string>& args, std::initializer_list<std::string_view> knownFlags);

// An activity as `list --json` and the surface show it:
// {"id", "type", "activityState", "attributes", "contentState", "staleDate",
// "relevanceScore"}, the records as JSON objects, staleDate as UTC text or null.
boost::json::object recordJson(const ActivityRecord& record);

// Compact JSON followed by a newline.
void printJson(std::ostream& out, const boost::json::value& value);

} // namespace platform::activityctl
