#pragma once
// The embedded Live Activity service: one SQLite store per user, shared by
// every process of that user (the helper, activityctl, tests).
//
// Where it lives: $XDG_RUNTIME_DIR/live-activities/, or
// ~/.local/state/live-activities/ when XDG_RUNTIME_DIR is unset or not a
// usable folder. The folder is made with mode 0700 and must stay private: a
// folder that is a symbolic link, belongs to another user or is open to
// others, and a database file that is a link or another user's, are refused;
// then requests fail with a plain description and nothing is listed. Links
// higher up the path are fine.
//
// The store keeps each activity's id (random, stable), type, attributes and
// content state in their JSON text, stale date, relevance score, state,
// creation order and, once ended, when it leaves the screen; the user's
// switch; and a journal of the last 1000 events, each a few KB at most
// (content states and URLs are bounded), where a run of identical refusals
// or opens is one event with a count, and opens are at most a tenth of it. Several processes use it at once (WAL, a busy
// timeout); every write is one transaction, so a process that dies leaves
// nothing half-written, and reading never waits for a writer. Staleness and
// the end of an ended activity's time on screen are worked out when read.
//
// Handle-side calls come from the main thread. An update or end is written
// at once when the store is free, without waiting (an activity's updates are
// spaced a few milliseconds apart, see StoreWrites.h); when another process
// holds the store, or the disk is full, it waits on a thread of the store's
// that retries it (see StoreWrites.h) and resumes on the awaiting
// coroutine's executor (the main run loop). A handle's activityState()
// answers from what this store last saw of the activity only while no other
// connection has committed since (the connection's data_version, which
// reads no table), and reads the store otherwise. Every commit touches a
// marker file beside the store, which is what a StoreWatch wakes on. A
// long-lived store looks every two seconds, and whenever
// storeWasReplaced() is asked, whether its path still names the file it
// has open, and opens what is there now when it does not. The user's side
// (dismiss, the switch, the journal, ...) answers at once and raises
// ActivityError with a plain description when it cannot do what was asked.

#include "ActivityKit/Activity.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace sqlite {
class Connection;
}
namespace store {
class PendingWrites;
class Spacing;
struct Slot;
} // namespace store

// One event of the journal. `details` holds what the event carries beyond the
// common fields: the content state of a request or update, the error of a
// refusal, the URL of an open, the dismissal policy of an end.
struct JournalEntry {
    std::int64_t seq = 0;
    Date time;
    std::string event; // request, update, end, dismiss, refuse, open
    std::optional<std::string> id;
    std::string type;
    boost::json::object details;

    // {"seq", "time", "event", "id", "type", ...details}
    boost::json::object json() const;
};

class ActivityStore : public ActivityService {
public:
    using Clock = std::function<Date()>;

    // The least time between two writes of one activity's updates: an
    // update that comes sooner waits, and newer content replaces it
    // meanwhile. Ends do not wait.
    static constexpr std::chrono::milliseconds updateSpacing {4};
    // How many journal events are kept.
    static constexpr std::size_t journalLimit = 1000;
    // The store's file in its folder.
    static constexpr const char* fileName = "activities.sqlite3";

    // The folder this user's store lives in, from the environment.
    static std::filesystem::path defaultFolder();

    // Opens (or creates) the store in `folder` on first use. The clock decides
    // staleness, dismissal and journal times; the system clock by default.
    explicit ActivityStore(std::filesystem::path folder = defaultFolder(), Clock clock = {});
    ~ActivityStore() override;
    ActivityStore(const ActivityStore&) = delete;
    ActivityStore& operator=(const ActivityStore&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // Why the store cannot be used, or none when it can. Tried again on each
    // call until it succeeds.
    std::optional<std::string> problem();

    // ActivityService
    std::vector<ActivityRecord> activities(std::string_view type) override;
    std::optional<ActivityRecord> find(std::string_view id) override;
    ActivityState activityState(std::string_view id) override;
    bool updateTaken(std::string_view id) override;
    ActivityRecord request(std::string_view type, std::string attributes, std::string contentState,
        std::optional<Date> staleDate, double relevanceScore) override;
    boost::asio::awaitable<void> update(std::string id, std::string contentState,
        std::optional<Date> staleDate, double relevanceScore) override;
    boost::asio::awaitable<void> end(
        std::string id, std::optional<std::string> contentState, ActivityUIDismissalPolicy policy) override;
    // The user's switch; on when never set, and when the store cannot be read
    // (a request then says why it failed).
    bool areActivitiesEnabled() override;

    // The user's side.

    // Every listed activity (active or stale) of every type, in request order.
    std::vector<ActivityRecord> listed();
    // What is drawn now: the listed ones and the ended ones still on screen.
    std::vector<ActivityRecord> onScreen();
    // The user takes an activity off the screen. Raises ActivityError for an
    // unknown id or one that is no longer on screen.
    void dismiss(std::string_view id);
    void setEnabled(bool enabled);
    // The journal, oldest first.
    std::vector<JournalEntry> journal();
    // Records that the user opened `url` from the activity `id`. A URL longer
    // than 4096 bytes is not recorded, nor is an open from an unknown id
    // (ActivityError). It never waits for another process: while one holds
    // the store, the record is written as soon as it can be.
    void recordOpen(std::string_view id, std::string_view url);
    // A number that changes with every write by any process, for a page that
    // polls for changes; it says that something changed, not how often.
    // (States that change with time alone, staleness and the end of time on
    // screen, do not change it.)
    std::int64_t revision();
    bool storeWasReplaced() override;

private:
    struct Connection;
    struct Standings;
    // The main connection, looked at for a replaced store first; `create`
    // false for reads, which do not make a store that was removed again.
    Connection& mainConnection(bool create = true);
    void submit(std::string id, store::Slot slot);
    void write(sqlite::Connection& db, const std::string& id, const store::Slot& slot);
    // After a commit through the main connection.
    void committed();

    std::filesystem::path folder_;
    std::filesystem::path marker_; // touched after each commit
    bool replaced_ = false; // since storeWasReplaced() was last asked
    Clock clock_;
    std::unique_ptr<Connection> main_;
    std::unique_ptr<Standings> standings_;
    // Last: it finishes its writes while the rest is still there.
    std::unique_ptr<store::PendingWrites> writes_;
    // Emptied first, into the writes.
    std::unique_ptr<store::Spacing> spacing_;
};

} // namespace platform
