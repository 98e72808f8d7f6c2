#pragma once
// What every activityctl command gets, and the small helpers they share.
//
// A command is a function from its context to the exit status. It writes its
// results to `out`; a failure is one line on `err` and a non-zero status:
// 2 for bad input (nothing was tried), 1 when the service could not do it.
// A command that changes the store changes nothing when it fails.

#include "ActivityKit/ActivityStore.h"
#include "activityctl/CommandLine.h"
#include "activityctl/Table.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/json/object.hpp>

#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class StoreWatch;
}

namespace platform::activityctl {

inline constexpr int exitFailure = 1;
inline constexpr int exitBadInput = 2;

class CommandContext {
public:
    CommandContext(std::string program, Arguments arguments, std::ostream& out, std::ostream& err)
        : program(std::move(program))
        , arguments(std::move(arguments))
        , args(this->arguments.canonical())
        , out(out)
        , err(err)
    {
    }

    std::string program; // argument 0, for finding programs installed beside us
    // The command's arguments, scanned against its options (CommandLine.h).
    Arguments arguments;
    // The same, every option written `--option value`, for a command that
    // reads them itself.
    std::vector<std::string> args;
    std::ostream& out;
    std::ostream& err;

    // This user's store, opened on first use.
    ActivityStore& store();

    // How standard output shows a table, as --color and the environment say.
    Terminal terminal() const;

    // "activityctl: <message>" on standard error; returns `status`.
    int fail(std::string_view message, int status = exitFailure);
    int badInput(std::string_view message) { return fail(message, exitBadInput); }

private:
    std::unique_ptr<ActivityStore> store_;
};

using Command = int (*)(CommandContext&);

// What went wrong, for a person: a system error's own text without the
// library's source location and error category.
std::string plainReason(const std::exception& e);

// The activity that a person's `text` names among `candidates` (by its id or
// a unique prefix of it, in any case: ActivityIds.h).
struct ActivityLookup {
    std::optional<ActivityRecord> found;
    // None found, but the store holds an activity with exactly that id: one
    // that is no longer among the candidates.
    std::optional<ActivityRecord> elsewhere;
    std::string error; // when nothing was found
};
ActivityLookup lookUpActivity(
    ActivityStore& store, std::string_view text, const std::vector<ActivityRecord>& candidates);

// An activity as `list --json` and the surface show it:
// {"id", "type", "activityState", "attributes", "contentState", "staleDate",
// "relevanceScore"}, the records as JSON objects, staleDate as UTC text or null.
boost::json::object recordJson(const ActivityRecord& record);

// For a command that runs until stopped: calls `gone` on `executor` once
// whoever reads standard output has closed its end, so that a feed piped
// into a program that exits ends with it even while nothing changes. Only a
// pipe or a socket is watched (a file or a terminal has no reader to lose);
// watching stops when the returned handle is let go.
std::shared_ptr<void> whenReaderLeaves(boost::asio::any_io_executor executor, std::function<void()> gone);

// Runs a feed's loop until SIGINT or SIGTERM (which `signals` catches) or
// the reader of standard output leaving, which cancel `watch`: how `watch`
// and `journal --follow` end, with status 0.
void runFeedUntilStopped(boost::asio::io_context& context, boost::asio::signal_set& signals, StoreWatch& watch);

// Compact JSON followed by a newline.
void printJson(std::ostream& out, const boost::json::value& value);

} // namespace platform::activityctl
