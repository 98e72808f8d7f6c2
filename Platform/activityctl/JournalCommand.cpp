// activityctl journal [--json] [-n N] [--since TIME] [--follow]: what the
// service did, oldest first; followed, what it does from then on, pushed by
// the store watch, until SIGINT or SIGTERM (status 0) or until the reader
// goes away.

#include "ActivityKit/DateText.h"
#include "ActivityKit/StoreWatch.h"
#include "Foundation/JsonWriter.h"
#include "activityctl/ActivityIds.h"
#include "activityctl/ActivityViews.h"
#include "activityctl/Command.h"
#include "activityctl/Commands.h"
#include "activityctl/Table.h"
#include "activityctl/TimeText.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/json/array.hpp>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <ostream>
#include <set>

namespace platform::activityctl {

namespace {

std::string textOf(const boost::json::value* value)
{
    if (!value)
        return {};
    return value->is_string() ? std::string(value->get_string()) : platform::jsonText(*value);
}

// The title an event's content shows, as the widget extension draws it with
// the activity's attributes; none where it draws nothing of it.
class ContentTitles {
public:
    explicit ContentTitles(ActivityStore& store)
        : store_(store)
    {
    }

    std::optional<std::string> of(const JournalEntry& e)
    {
        const auto* content = e.details.if_contains("contentState");
        if (!content || !e.id)
            return std::nullopt;
        auto attributes = attributesOf(*e.id);
        if (!attributes)
            return std::nullopt;
        auto view = views_.of(*attributes, platform::jsonText(*content));
        if (!view)
            return std::nullopt;
        return view->title;
    }

private:
    const std::optional<std::string>& attributesOf(const std::string& id)
    {
        auto known = attributes_.find(id);
        if (known != attributes_.end())
            return known->second;
        std::optional<std::string> attributes;
        try {
            if (auto record = store_.find(id))
                attributes = record->attributes;
        } catch (const ActivityError&) {
            // Titles are a courtesy; the journal itself has been read.
        }
        return attributes_.emplace(id, std::move(attributes)).first->second;
    }

    ActivityStore& store_;
    ActivityViews views_;
    std::map<std::string, std::optional<std::string>> attributes_;
};

// One line about what an event carried: a content's title (or, where the
// extension draws nothing of it, the content itself), a refusal's reason,
// an opened URL, an end's policy.
std::string detailOf(const JournalEntry& e, const std::optional<std::string>& title)
{
    const auto& d = e.details;
    std::string detail;
    if (auto* content = d.if_contains("contentState")) {
        detail = title ? *title : textOf(content);
    } else if (auto* error = d.if_contains("error")) {
        detail = textOf(error);
    } else if (auto* url = d.if_contains("url")) {
        detail = textOf(url);
    } else if (auto* policy = d.if_contains("dismissalPolicy")) {
        detail = textOf(policy);
        if (auto* until = d.if_contains("dismissalDate"))
            detail += " until " + textOf(until);
    }
    return detail;
}

Tone eventTone(const std::string& event)
{
    if (event == "request")
        return Tone::green;
    if (event == "refuse")
        return Tone::red;
    if (event == "open")
        return Tone::cyan;
    if (event == "end" || event == "dismiss")
        return Tone::dim;
    return Tone::plain;
}

// "2026-12-20 04:18:30": the journal's UTC time, to the second.
std::string timeText(Date time)
{
    std::string text = utcText(time);
    if (text.size() >= 19) {
        text.resize(19);
        text[10] = ' ';
    }
    return text;
}

// The events as a table, named as the activities show them. Rows printed
// by several calls (a journal that is followed) line up: the columns have
// fixed least widths and the heading comes once.
class JournalTable {
public:
    JournalTable(CommandContext& ctx, bool aligned)
        : ctx_(ctx)
        , titles_(ctx.store())
        , aligned_(aligned)
    {
    }

    void print(const std::vector<JournalEntry>& entries)
    {
        for (const auto& e : entries)
            if (e.id && std::find(ids_.begin(), ids_.end(), *e.id) == ids_.end())
                ids_.push_back(*e.id);
        const auto shortened = shortIds(ids_);

        // An activity of a type the extension draws goes by what it shows;
        // one of any other type is named by its type too.
        std::vector<std::optional<std::string>> titled;
        for (const auto& e : entries) {
            titled.push_back(titles_.of(e));
            if (titled.back())
                drawnTypes_.insert(e.type);
        }

        Table table({"TIME (UTC)", "EVENT", "ID", "DETAIL"}, 3);
        if (aligned_)
            table.setMinimumWidths({19, 7, shortestIdPrefix});
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            std::string id = "-";
            if (e.id)
                id = shortened[std::size_t(std::find(ids_.begin(), ids_.end(), *e.id) - ids_.begin())];
            std::string detail = detailOf(e, titled[i]);
            if (!e.type.empty() && !drawnTypes_.count(e.type))
                detail = detail.empty() ? e.type : e.type + ": " + detail;
            table.addRow({{timeText(e.time)}, {e.event, eventTone(e.event)}, {id}, {detail}});
        }
        table.print(ctx_.out, ctx_.terminal(), !headed_);
        headed_ = true;
    }

private:
    CommandContext& ctx_;
    ContentTitles titles_;
    bool aligned_;
    bool headed_ = false;
    std::vector<std::string> ids_;
    std::set<std::string> drawnTypes_;
};

// "-n N": a count of events, or all of them.
std::optional<std::size_t> countOf(const std::string& text)
{
    if (text == "all")
        return std::numeric_limits<std::size_t>::max();
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return n;
}

// Follows the journal: `first` prints what was read before, once the watch
// is up (so that a reader who sees those lines knows that every later event
// will follow), then each event committed after `last` is printed once, as
// the store watch says something was committed.
int follow(CommandContext& ctx, std::int64_t last, Date lastTime, const std::function<void()>& first,
    const std::function<void(std::vector<JournalEntry>)>& print)
{
    // The extension drawing the titles must not take us along when it dies,
    // nor a reader that goes: that shows as a failed write instead.
    std::signal(SIGPIPE, SIG_IGN);
    boost::asio::io_context context(1);
    boost::asio::signal_set signals(context, SIGINT, SIGTERM);
    std::unique_ptr<StoreWatch> watch;
    bool toldStore = false;
    auto changed = [&] {
        std::vector<JournalEntry> entries;
        try {
            // A store replaced underneath is read where it is now, not
            // where it was until the store's own look a moment later.
            ctx.store().storeWasReplaced();
            entries = ctx.store().journal();
        } catch (const ActivityError& e) {
            if (!toldStore)
                ctx.err << "activityctl journal: " << oneLine(e.description()) << std::endl;
            toldStore = true;
            return;
        }
        // A store made afresh (a damaged one moved aside, one removed
        // underneath) numbers its journal from 1 again: when the last event
        // printed is not where it was, all of the journal is new.
        if (last > 0 && !entries.empty() && entries.front().seq <= last) {
            auto same = std::find_if(entries.begin(), entries.end(), [&](auto& e) { return e.seq == last; });
            if (same == entries.end() || same->time != lastTime)
                last = 0;
        }
        std::vector<JournalEntry> fresh;
        for (auto& e : entries)
            if (e.seq > last)
                fresh.push_back(std::move(e));
        if (fresh.empty())
            return;
        last = fresh.back().seq;
        lastTime = fresh.back().time;
        print(std::move(fresh));
        ctx.out << std::flush;
        if (!ctx.out) {
            watch->cancel();
            context.stop();
        }
    };
    auto made = StoreWatch::make(context.get_executor(), changed, ctx.store().folder());
    if (!made)
        return ctx.fail(made.error().description);
    watch = std::move(made).value();
    first();
    ctx.out << std::flush;
    changed(); // what came between the first reading and the watch
    runFeedUntilStopped(context, signals, *watch);
    return 0;
}

} // namespace

int journalCommand(CommandContext& ctx)
{
    const Arguments& args = ctx.arguments;
    if (!args.positional.empty())
        return ctx.badInput("journal takes no arguments besides its options");
    const bool following = args.has("--follow");
    const bool json = args.has("--json");
    std::optional<std::size_t> count;
    if (auto text = args.value("--lines")) {
        count = countOf(*text);
        if (!count)
            return ctx.badInput("-n takes a number of events (or all), not " + *text);
    } else if (following) {
        count = 10; // as journalctl --follow starts
    }
    std::optional<Date> since;
    if (auto text = args.value("--since")) {
        since = parseMoment(*text, std::chrono::system_clock::now());
        if (!since)
            return ctx.badInput("--since takes a time such as \"2026-12-20 04:18\", today or -10m, not " + *text);
    }
    if (following)
        if (auto problem = ctx.store().problem())
            return ctx.fail(*problem);

    std::vector<JournalEntry> entries;
    try {
        entries = ctx.store().journal();
    } catch (const ActivityError& e) {
        return ctx.fail(e.description());
    }
    const std::int64_t last = entries.empty() ? 0 : entries.back().seq;
    const Date lastTime = entries.empty() ? Date() : entries.back().time;
    if (since)
        std::erase_if(entries, [&](const JournalEntry& e) { return e.time < *since; });
    if (count && entries.size() > *count)
        entries.erase(entries.begin(), entries.end() - std::ptrdiff_t(*count));

    if (json && !following) {
        boost::json::array out;
        for (const auto& e : entries)
            out.push_back(e.json());
        printJson(ctx.out, out);
        return 0;
    }
    if (json) {
        // Followed, the events go one object a line, as they come.
        auto print = [&](const std::vector<JournalEntry>& batch) {
            for (const auto& e : batch)
                if (!since || e.time >= *since)
                    printJson(ctx.out, e.json());
        };
        return follow(ctx, last, lastTime, [&] { print(entries); }, print);
    }
    if (entries.empty() && !following) {
        ctx.out << "No events.\n";
        return 0;
    }
    JournalTable table(ctx, following);
    if (!following) {
        table.print(entries);
        return 0;
    }
    // Events from a moment still to come wait for it, as the first ones did.
    return follow(
        ctx, last, lastTime, [&] { table.print(entries); },
        [&](std::vector<JournalEntry> batch) {
            if (since)
                std::erase_if(batch, [&](const JournalEntry& e) { return e.time < *since; });
            if (!batch.empty())
                table.print(batch);
        });
}

} // namespace platform::activityctl
