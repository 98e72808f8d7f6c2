// activityctl watch [--format json|waybar]: one line on standard output for
// what is on screen now, and another each time that changes, until SIGINT or
// SIGTERM (status 0) or until whoever reads the lines goes away. Changes
// arrive from the store watch; the drawings from one long-lived widget
// extension, asked again only for an activity whose records changed.
//
// A commit that changes nothing shown (an open recorded, a refusal) writes
// no line: a status bar redraws only when there is something new to draw.

#include "ActivityKit/StoreWatch.h"
#include "Extension/ExtensionClient.h"
#include "activityctl/Command.h"
#include "activityctl/Commands.h"
#include "activityctl/WatchFeed.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/json/parse.hpp>

#include <csignal>
#include <map>
#include <ostream>

namespace platform::activityctl {

namespace {

// The listed activities as the feed shows them, drawn through the extension.
class WatchedList {
public:
    WatchedList(ActivityStore& store, std::ostream& err)
        : store_(store)
        , err_(err)
        , extension_(extension::defaultExtensionPath())
    {
    }

    // What is shown now; none when the store cannot be read at the moment
    // (what was shown stays).
    std::optional<std::vector<WatchedActivity>> read()
    {
        std::vector<ActivityRecord> records;
        try {
            // A store replaced underneath is read where it is now, not
            // where it was until the store's own look a moment later.
            store_.storeWasReplaced();
            records = store_.listed();
        } catch (const ActivityError& e) {
            tell(toldStore_, e.description());
            return std::nullopt;
        }
        std::map<std::string, Drawn> drawn;
        std::vector<WatchedActivity> shown;
        for (const auto& r : records) {
            auto before = drawn_.find(r.id);
            std::optional<presentations::ActivityView> view;
            if (before != drawn_.end() && before->second.attributes == r.attributes &&
                before->second.contentState == r.contentState) {
                view = before->second.view;
            } else {
                view = draw(r);
                // One the extension does not draw now keeps its last drawing;
                // one it never drew is left out.
                if (!view && before != drawn_.end())
                    view = before->second.view;
            }
            if (!view)
                continue;
            drawn[r.id] = {r.attributes, r.contentState, *view};
            shown.push_back({r.id, r.type, std::string(toString(r.state)), r.relevanceScore, r.order, *view});
        }
        drawn_ = std::move(drawn);
        orderByRelevance(shown);
        return shown;
    }

private:
    struct Drawn {
        std::string attributes, contentState;
        presentations::ActivityView view;
    };

    std::optional<presentations::ActivityView> draw(const ActivityRecord& r)
    {
        auto answer = extension_.presentations(r.attributes, r.contentState);
        std::string problem = answer.error.empty() ? "no answer" : answer.error;
        if (answer.line) {
            boost::system::error_code ec;
            auto parsed = boost::json::parse(*answer.line, ec);
            auto shape = ec ? std::optional<std::string>("an answer that is not JSON")
                            : presentations::answerProblem(parsed);
            if (!shape)
                return presentations::readActivityView(parsed);
            problem = *shape;
        }
        tell(toldExtension_, "the widget extension did not draw activity " + r.id + ": " + problem);
        return std::nullopt;
    }

    // Each kind of trouble once: a feed runs for days.
    void tell(bool& told, const std::string& line)
    {
        if (told)
            return;
        told = true;
        err_ << "activityctl watch: " << oneLine(line) << std::endl;
    }

    ActivityStore& store_;
    std::ostream& err_;
    extension::ExtensionClient extension_;
    std::map<std::string, Drawn> drawn_;
    bool toldStore_ = false;
    bool toldExtension_ = false;
};

} // namespace

int watchCommand(CommandContext& ctx)
{
    if (!ctx.arguments.positional.empty())
        return ctx.badInput("watch takes no arguments besides --format");
    const std::string formatName = ctx.arguments.value("--format").value_or("json");
    const auto format = watchFormatOf(formatName);
    if (!format) {
        std::vector<std::string_view> names;
        for (const auto& row : watchFormatNames)
            names.push_back(row.name);
        auto meant = closestMatch(formatName, names);
        return ctx.badInput("--format takes json or waybar, not " + formatName +
            (meant ? ": did you mean " + std::string(*meant) + "?" : std::string()));
    }

    ActivityStore& store = ctx.store();
    if (auto problem = store.problem())
        return ctx.fail(*problem);

    // A widget extension that dies between requests must not take us along,
    // nor a reader that goes: that shows as a failed write instead.
    std::signal(SIGPIPE, SIG_IGN);

    boost::asio::io_context context(1);
    // Caught from here on, so a stop during start-up still ends with status 0.
    boost::asio::signal_set signals(context, SIGINT, SIGTERM);
    WatchedList list(store, ctx.err);
    std::unique_ptr<StoreWatch> watch;
    std::optional<std::string> last;

    auto refresh = [&] {
        auto shown = list.read();
        if (!shown)
            return;
        std::string line = watchLine(*format, *shown);
        if (line == last)
            return;
        // Flushed at once: the reader is a pipe, which would hold it back.
        ctx.out << line << '\n' << std::flush;
        last = std::move(line);
        if (!ctx.out) {
            // Nobody reads any more.
            if (watch)
                watch->cancel();
            context.stop();
        }
    };

    auto made = StoreWatch::make(context.get_executor(), refresh, store.folder());
    if (!made)
        return ctx.fail(made.error().description);
    watch = std::move(made).value();
    refresh(); // what is listed already

    runFeedUntilStopped(context, signals, *watch);
    return 0;
}

} // namespace platform::activityctl
