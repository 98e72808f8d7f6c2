/*
 * Gives the commands their shared steps: opening the store late, turning typed text into a record,
 * writing a record as JSON and ending a feed. A lookup goes to the given candidates first and asks
 * the store only when they give no single match. For a feed, a signal and a departed reader lead
 * to the same stop, which cancels the watch and makes the loop return.
 */
#include "activityctl/Command.h"

#include <cmath>
#include <cstdint>

#include "ActivityKit/DateText.h"
#include "ActivityKit/StoreWatch.h"
#include "Foundation/JsonWriter.h"
#include "activityctl/ActivityIds.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/json/parse.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cctype>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::activityctl {

ActivityStore& CommandContext::store()
{
    if (!store_)
        store_ = std::make_unique<ActivityStore>();
    return *store_;
}

Terminal CommandContext::terminal() const
{
    // The last --color given decides; without one, or with a word that is no choice, the automatic
    // setting applies.
    auto choice = colourChoiceOf(arguments.value(colorOption).value_or("auto"));
    return Terminal::standardOutput(choice.value_or(ColourChoice::automatic));
}

int CommandContext::fail(std::string_view message, int status)
{
    err << "activityctl: " << oneLine(message) << '\n'; // always one line
    return status;
}

std::string plainReason(const std::exception& e)
{
    if (auto* system = dynamic_cast<const boost::system::system_error*>(&e))
        return system->code().message();
    return e.what();
}

ActivityLookup lookUpActivity(
    ActivityStore& store, std::string_view text, const std::vector<ActivityRecord>& candidates)
{
    // Built in the order of `candidates`, so that the index matchId returns is valid for both
    // lists.
    std::vector<std::string> ids;
    for (const auto& r : candidates)
        ids.push_back(r.id);
    IdMatch match = matchId(text, ids);
    if (match.index)
        return {candidates[*match.index], std::nullopt, {}};
    // Ids are written in capitals; one typed whole, in any case, may name an
    // activity that has left the candidates.
    std::string upper(text);
    for (auto& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    auto stored = store.find(upper);
    // The text as typed is tried as well, for an id that is not stored in capitals. The error from
    // matchId is kept even if this finds a record, so a caller has both.
    if (!stored && upper != text)
        stored = store.find(text);
    return {std::nullopt, std::move(stored), std::move(match.error)};
}

namespace {
// Text that does not parse is passed on as a JSON string, so one bad record does not spoil the
// whole output.
boost::json::value jsonOf(const std::string& text)
{
    boost::system::error_code ec;
    auto value = boost::json::parse(text, ec);
    return ec ? boost::json::value(text) : value;
}
} // namespace

boost::json::object recordJson(const ActivityRecord& record)
{
    boost::json::object o;
    o["id"] = record.id;
    o["type"] = record.type;
    o["activityState"] = toString(record.state);
    o["attributes"] = jsonOf(record.attributes);
    o["contentState"] = jsonOf(record.contentState);
    o["staleDate"] =
        record.staleDate ? boost::json::value(utcText(*record.staleDate)) : boost::json::value(nullptr);
    // Boost.JSON writes a double 0 as "0E0"; a whole score reads better, and
    // means the same to any JSON reader, written as an integer.
    const double score = record.relevanceScore;
    // The size limit keeps the cast well inside the range of int64_t, beyond which it would be
    // undefined. A score of 50.0 is written as 50, while 0.5 stays a double.
    if (std::isfinite(score) && std::trunc(score) == score && std::fabs(score) < 9.0e15)
        o["relevanceScore"] = static_cast<std::int64_t>(score);
    else
        o["relevanceScore"] = score;
    return o;
}

std::shared_ptr<void> whenReaderLeaves(boost::asio::any_io_executor executor, std::function<void()> gone)
{
    struct stat about {};
    if (::fstat(STDOUT_FILENO, &about) != 0 || !(S_ISFIFO(about.st_mode) || S_ISSOCK(about.st_mode)))
        return nullptr;
    // A descriptor of our own: the stream closes it, never standard output.
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        return nullptr;
    // Letting the stream go cancels the wait; the handler then gets an error code and does not
    // call `gone`.
    auto stream = std::make_shared<boost::asio::posix::stream_descriptor>(executor, fd);
    // The write end of a pipe reports an error once its reader has closed.
    stream->async_wait(boost::asio::posix::stream_descriptor::wait_error,
        [gone = std::move(gone)](const boost::system::error_code& ec) {
            if (!ec)
                gone();
        });
    return stream;
}

// The handlers refer to locals of this function and to its parameters, so they must run only
// inside context.run() below.
void runFeedUntilStopped(boost::asio::io_context& context, boost::asio::signal_set& signals, StoreWatch& watch)
{
    auto stop = [&] {
        watch.cancel();
        context.stop();
    };
    signals.async_wait([&](const boost::system::error_code& ec, int) {
        if (!ec)
            stop();
    });
    // Kept in a variable until run() returns, because dropping the handle would end the watching.
    // It is null for a terminal or a file, and then only a signal stops the feed from here.
    auto reader = whenReaderLeaves(context.get_executor(), stop);
    context.run();
}

void printJson(std::ostream& out, const boost::json::value& value)
{
    out << platform::jsonText(value) << '\n';
}

} // namespace platform::activityctl
