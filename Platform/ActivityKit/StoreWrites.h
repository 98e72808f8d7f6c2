#pragma once
// The updates and ends that the store could not take at once, kept until it
// can: per activity the newest content and an end, retried on a thread of
// their own that exists only while something is waiting. Internal to
// ActivityKit.
//
// Newer content replaces older content still waiting (whose caller is then
// done: what it asked for is overtaken). An update that comes after an end
// still waiting is done at once: it would be ignored. A caller waits until
// its write lands, or until the store has refused it for a while
// (retryWindow): it then gets an ActivityError with the store's reason,
// while its content keeps waiting for the store. An end is given up after
// that while, so that a program that ends its activities before it quits
// does quit.

#include "ActivityKit/Activity.h"
#include "ActivityKit/Sqlite.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::store {

inline constexpr std::chrono::seconds retryWindow {10};

// One caller waiting for a write, resumed on its own executor.
class Waiter {
public:
    using Handler = boost::asio::any_completion_handler<void(std::exception_ptr)>;

    template<class H>
    explicit Waiter(H handler)
        : home_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
              boost::asio::execution::outstanding_work.tracked))
        , handler_(std::make_unique<Handler>(std::move(handler)))
    {
    }
    Waiter(Waiter&&) = default;
    Waiter& operator=(Waiter&&) = default;

    // Resumes the caller on a later turn of its executor; at most once.
    void complete(std::exception_ptr failure = nullptr);

private:
    // Keeps the caller's loop from running dry while the write waits.
    boost::asio::any_io_executor home_;
    // Boxed: the handler itself is never moved, since moving or assigning an
    // any_completion_handler (in this Boost) wraps it in itself without end.
    std::unique_ptr<Handler> handler_;
};

// What waits to be written for one activity.
struct Slot {
    using Deadline = std::chrono::steady_clock::time_point;
    struct Update {
        std::string contentState;
        std::optional<Date> staleDate;
        double relevanceScore = 0;
        std::optional<Waiter> waiter;
        Deadline deadline;
    };
    struct End {
        std::optional<std::string> contentState;
        ActivityUIDismissalPolicy policy = ActivityUIDismissalPolicy::immediate();
        std::vector<Waiter> waiters;
        Deadline deadline;
    };
    // A refused update, for the journal.
    std::optional<std::string> refusal;
    std::optional<Update> update;
    std::optional<End> end;
    // URLs opened from the activity, for the journal; nobody waits for them.
    std::vector<std::string> opens;

    bool empty() const { return !refusal && !update && !end && opens.empty(); }
    // Every caller done, without failure.
    void complete();
};

// Merges what `later` asks for into `into`, as described above: newer
// content replaces older (whose caller is done), ends gather.
void mergeSlot(Slot& into, Slot&& later);

// Spaces one activity's updates, on the main thread: an update that comes
// within ActivityStore::updateSpacing of that activity's last
// write is held until the spacing
// has passed, newer content replacing what is held. A program that rewrites
// its state a thousand times a second then costs a few hundred writes (and
// as many wake-ups of everyone who draws the store) instead of a thousand,
// and its newest content still lands within the spacing. An end is never
// held: it takes what is held along.
class Spacing {
public:
    using Submit = std::function<void(const std::string& id, Slot slot)>;
    explicit Spacing(Submit submit);
    // Submits what is still held, at once.
    ~Spacing();
    Spacing(const Spacing&) = delete;
    Spacing& operator=(const Spacing&) = delete;

    // Keeps `slot` back and returns true when it must wait for its spacing;
    // otherwise returns false, with anything held for `id` merged into it.
    bool hold(const std::string& id, Slot& slot);
    // Says that `id` was just written.
    void wrote(const std::string& id);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Clock::time_point last;
        std::optional<Slot> held;
        std::unique_ptr<boost::asio::steady_timer> timer;
    };
    void release(const std::string& id);

    Submit submit_;
    std::unordered_map<std::string, Entry> entries_;
    bool closing_ = false;
};

class PendingWrites {
public:
    // `open` gives the thread a connection of its own; `write` writes a slot
    // in one transaction and throws (sqlite::Failure) when the store cannot
    // take it now.
    using Open = std::function<sqlite::Connection()>;
    using Write = std::function<void(sqlite::Connection&, const std::string& id, const Slot&)>;
    PendingWrites(Open open, Write write);
    // Gives what still waits the rest of its time, then stops.
    ~PendingWrites();
    PendingWrites(const PendingWrites&) = delete;
    PendingWrites& operator=(const PendingWrites&) = delete;

    // Nothing waits and nothing is being written: a write made elsewhere now
    // overtakes nothing.
    bool idle();
    // Keeps `slot` for `id` with what already waits there, as above.
    void add(const std::string& id, Slot slot);

private:
    void run();
    void keepFailed(const std::string& id, Slot&& failed, const std::string& reason);

    Open open_;
    Write write_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, Slot> pending_;
    std::deque<std::string> order_;
    bool writing_ = false;
    bool running_ = false;
    bool closing_ = false;
    std::thread thread_;
};

} // namespace platform::store
