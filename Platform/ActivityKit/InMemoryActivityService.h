#pragma once
// A Live Activity service that lives in memory, for unit tests.
//
// It follows the same rules as the embedded store (stale dates, the refusals,
// updates ignored after an end, how long an ended activity stays on screen)
// and can be scripted: switch Live Activities off, refuse the next request,
// fail the next update or end as a store that cannot be written would, hold
// updates or ends open until the test lets them finish, and change an
// activity's state as the user or the system would. Every request, update and
// end is logged in order, so a test can assert what a program did.
//
// Use it from the main thread only. Its awaitables resume on the main run
// loop; a test drives that loop (mainRunLoop().poll(), run_for(...)).

#include "ActivityKit/Activity.h"

#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class InMemoryActivityService : public ActivityService {
public:
    using Clock = std::function<Date()>;

    // One call made to the service, as logged.
    struct Call {
        enum class Operation { request, update, end };
        Operation operation;
        std::string id; // empty for a refused request
        std::optional<std::string> contentState; // JSON text; none for an end without content
        std::optional<ActivityUIDismissalPolicy::Kind> policy; // ends only
        std::optional<std::string> error; // refused or failed calls only

        bool operator==(const Call&) const = default;
    };

    // The clock decides staleness and dismissal; the system clock by default.
    explicit InMemoryActivityService(Clock clock = {});

    // ActivityService
    std::vector<ActivityRecord> activities(std::string_view type) override;
    std::optional<ActivityRecord> find(std::string_view id) override;
    ActivityRecord request(std::string_view type, std::string attributes, std::string contentState,
        std::optional<Date> staleDate, double relevanceScore) override;
    boost::asio::awaitable<void> update(std::string id, std::string contentState,
        std::optional<Date> staleDate, double relevanceScore) override;
    boost::asio::awaitable<void> end(
        std::string id, std::optional<std::string> contentState, ActivityUIDismissalPolicy policy) override;
    bool areActivitiesEnabled() override { return shared_->enabled; }

    // The user's switch.
    void setEnabled(bool enabled) { shared_->enabled = enabled; }

    // The next request fails with this description; the one after is judged
    // by the usual rules again.
    void refuseNextRequest(std::string description) { refuseNext_ = std::move(description); }

    // The next update or end takes no effect and raises ActivityError with
    // this description, as one the store could not take.
    void failNextWrite(std::string description) { failNext_ = std::move(description); }

    // While held, an update (or end) is logged when called but neither takes
    // effect nor completes until the test releases it.
    void holdUpdates(bool hold) { holdUpdates_ = hold; }
    void holdEnds(bool hold) { holdEnds_ = hold; }
    std::size_t heldCount() const { return held_.size(); }
    // Lets the oldest held call take effect; its awaiter resumes on a later
    // turn of the main run loop. False when nothing is held.
    bool releaseNext();
    void releaseAll();

    // Sets the state as the user or the system would: stale (until the next
    // update), ended (with the default time on screen) or dismissed. False for
    // an unknown id.
    bool setState(std::string_view id, ActivityState state);

    // Every activity of any type and state, oldest first.
    std::vector<ActivityRecord> allActivities();

    // Another process of the same user: a service that holds the same
    // activities and switch, with its own log, holds and scripted failures.
    // What either does, the other sees at once, as processes sharing the
    // embedded store do.
    std::shared_ptr<InMemoryActivityService> anotherProcess();

    const std::vector<Call>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

private:
    struct Held {
        std::function<void()> apply;
        std::shared_ptr<boost::asio::steady_timer> done;
    };

    ActivityRecord* lookup(std::string_view id);
    ActivityRecord seen(const ActivityRecord& stored);
    void applyUpdate(const std::string& id, const std::string& contentState, std::optional<Date> staleDate,
        double relevanceScore);
    void applyEnd(const std::string& id, const std::optional<std::string>& contentState,
        const ActivityUIDismissalPolicy& policy);
    boost::asio::awaitable<void> finish(bool hold, std::function<void()> apply);
    static boost::asio::awaitable<void> fail(std::string description);

    // What every process of the user shares.
    struct Activities {
        std::vector<ActivityRecord> records; // stored states; oldest first
        std::int64_t nextOrder = 1;
        bool enabled = true;
    };

    Clock clock_;
    std::shared_ptr<Activities> shared_ = std::make_shared<Activities>();
    bool holdUpdates_ = false;
    bool holdEnds_ = false;
    std::optional<std::string> refuseNext_;
    std::optional<std::string> failNext_;
    std::deque<Held> held_;
    std::vector<Call> calls_;
};

std::string_view toString(InMemoryActivityService::Call::Operation operation);

} // namespace platform
