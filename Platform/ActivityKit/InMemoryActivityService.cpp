/*
 * Keeps activities in memory and applies the activity rules to them, with switches to refuse, fail
 * or hold calls. Stored records change only when a call is applied; what callers get is a copy
 * whose state is worked out against the clock. An update or end is logged when called, then
 * applied once its awaitable runs, or queued until releaseNext(). Services made by
 * anotherProcess() share the records and the id counter, while the call log, the queue and the
 * switches belong to each service.
 */
#include "ActivityKit/InMemoryActivityService.h"

#include "ActivityKit/ActivityRules.h"
#include "App/Application.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

namespace platform {

namespace rules = activityrules;

InMemoryActivityService::InMemoryActivityService(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); }))
{
}

// The pointer leads into the shared records, so use it before anything is appended to them. Null
// means an unknown id.
ActivityRecord* InMemoryActivityService::lookup(std::string_view id)
{
    auto it =
        std::find_if(shared_->records.begin(), shared_->records.end(), [&](const ActivityRecord& r) { return r.id == id; });
    return it == shared_->records.end() ? nullptr : &*it;
}

// Works on a copy: the passing of time never alters the stored state, so moving the clock changes
// the answer without a write.
ActivityRecord InMemoryActivityService::seen(const ActivityRecord& stored)
{
    ActivityRecord out = stored;
    out.state = rules::effectiveState(stored.state, stored.staleDate, stored.dismissalDate, clock_());
    // A dismissal date means something to callers only while the activity is ended, so other
    // states go out without one.
    if (out.state != ActivityState::ended)
        out.dismissalDate.reset();
    return out;
}

std::vector<ActivityRecord> InMemoryActivityService::activities(std::string_view type)
{
    std::vector<ActivityRecord> out;
    for (const auto& stored : shared_->records) {
        if (stored.type != type)
            continue;
        auto record = seen(stored);
        // Tests the state worked out for now, not the stored one.
        if (rules::isListed(record.state))
            out.push_back(std::move(record));
    }
    return out;
}

std::optional<ActivityRecord> InMemoryActivityService::find(std::string_view id)
{
    if (auto* stored = lookup(id))
        return seen(*stored);
    return std::nullopt;
}

std::vector<ActivityRecord> InMemoryActivityService::allActivities()
{
    std::vector<ActivityRecord> out;
    for (const auto& stored : shared_->records)
        out.push_back(seen(stored));
    return out;
}

ActivityRecord InMemoryActivityService::request(std::string_view type, std::string attributes,
    std::string contentState, std::optional<Date> staleDate, double relevanceScore)
{
    // Logs the refused call with an empty id before throwing. The return type is there only so
    // that callers can write "return refuse(...)".
    auto refuse = [&](std::string description) -> ActivityRecord {
        calls_.push_back({Call::Operation::request, {}, contentState, std::nullopt, description});
        throw ActivityError(description);
    };
    // A prepared refusal comes before the rules and is used up by one request.
    if (refuseNext_) {
        auto description = std::move(*refuseNext_);
        refuseNext_.reset();
        return refuse(std::move(description));
    }
    // The count covers listed activities of this type from every service sharing the records;
    // ended and dismissed ones take no room.
    if (auto why = rules::refusal(type, contentState.size(), activities(type).size()))
        return refuse(std::move(*why));

    // Ids only need to be distinct within one service.
    std::int64_t order = shared_->nextOrder++;
    ActivityRecord record;
    record.id = "memory-" + std::to_string(order);
    record.type = std::string(type);
    record.state = ActivityState::active;
    record.attributes = std::move(attributes);
    record.contentState = std::move(contentState);
    record.staleDate = staleDate;
    record.relevanceScore = relevanceScore;
    record.order = order;
    shared_->records.push_back(record);
    // The content was moved into the record above, so the log copies it from there.
    calls_.push_back({Call::Operation::request, record.id, record.contentState, std::nullopt, std::nullopt});
    return seen(record);
}

// Looks the activity up and judges its state when applied, not when called: an update held while
// its activity ends has no effect once released.
void InMemoryActivityService::applyUpdate(const std::string& id, const std::string& contentState,
    std::optional<Date> staleDate, double relevanceScore)
{
    auto* stored = lookup(id);
    if (!stored)
        return;
    auto now = rules::effectiveState(stored->state, stored->staleDate, stored->dismissalDate, clock_());
    if (!rules::isListed(now))
        return; // ended or dismissed: updates no longer count
    stored->state = ActivityState::active; // fresh content clears a staleness set by hand
    stored->contentState = contentState;
    stored->staleDate = staleDate;
    stored->relevanceScore = relevanceScore;
}

void InMemoryActivityService::applyEnd(const std::string& id, const std::optional<std::string>& contentState,
    const ActivityUIDismissalPolicy& policy)
{
    auto* stored = lookup(id);
    if (!stored)
        return;
    auto now = rules::effectiveState(stored->state, stored->staleDate, stored->dismissalDate, clock_());
    if (now == ActivityState::dismissed)
        return;
    // Content that is too large is dropped, yet the activity still ends and keeps its last
    // content. One that has already ended can get a new dismissal date here, but no new content.
    if (contentState && rules::isListed(now) && !rules::contentRefusal(contentState->size()))
        stored->contentState = *contentState;
    auto outcome = rules::endOutcome(policy, clock_());
    stored->state = outcome.state;
    stored->dismissalDate = outcome.dismissalDate;
}

// An awaitable starts only when awaited, so nothing is applied or queued before that. `hold` is
// the switch's value at the time of the call; flipping it later does not affect this one.
boost::asio::awaitable<void> InMemoryActivityService::finish(bool hold, std::function<void()> apply)
{
    namespace asio = boost::asio;
    if (!hold) {
        apply();
        // Completes on a later turn, as a real service would, so that other
        // main-thread work gets its chance meanwhile.
        co_await asio::post(mainExecutor(), asio::use_awaitable);
        co_return;
    }
    // The timer never expires by itself; it serves as a signal that releaseNext() gives by
    // cancelling it. The queue and this coroutine share its ownership.
    auto done = std::make_shared<asio::steady_timer>(mainExecutor(), asio::steady_timer::time_point::max());
    held_.push_back({std::move(apply), done});
    boost::system::error_code ignored;
    // Cancelling ends the wait with an error, which is the normal way out here and must not reach
    // the caller as an exception.
    co_await done->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// The error surfaces where the call is awaited, on a later turn, not where it is made.
boost::asio::awaitable<void> InMemoryActivityService::fail(std::string description)
{
    co_await boost::asio::post(mainExecutor(), boost::asio::use_awaitable);
    throw ActivityError(description);
}

boost::asio::awaitable<void> InMemoryActivityService::update(
    std::string id, std::string contentState, std::optional<Date> staleDate, double relevanceScore)
{
    auto error = rules::contentRefusal(contentState.size());
    // Content refused by the rules leaves a prepared failure in place for the next call.
    if (!error && failNext_)
        error = std::exchange(failNext_, std::nullopt);
    calls_.push_back({Call::Operation::update, id, contentState, std::nullopt, error});
    if (error)
        return fail(std::move(*error));
    // The change captures `this`, so the service must outlive the awaitable and whatever is still
    // queued.
    return finish(
        holdUpdates_, [this, id, contentState = std::move(contentState), staleDate, relevanceScore] {
            applyUpdate(id, contentState, staleDate, relevanceScore);
        });
}

boost::asio::awaitable<void> InMemoryActivityService::end(
    std::string id, std::optional<std::string> contentState, ActivityUIDismissalPolicy policy)
{
    // Unlike update(), does not refuse oversized content: applyEnd() leaves it out instead.
    auto error = std::exchange(failNext_, std::nullopt);
    calls_.push_back({Call::Operation::end, id, contentState, policy.kind(), error});
    if (error)
        return fail(std::move(*error));
    return finish(holdEnds_,
        [this, id, contentState = std::move(contentState), policy] { applyEnd(id, contentState, policy); });
}

// Releases the oldest held call, updates and ends sharing one queue. The change is applied before
// the timer is cancelled, so the awaiting coroutine finds it done when it resumes.
bool InMemoryActivityService::releaseNext()
{
    if (held_.empty())
        return false;
    auto held = std::move(held_.front());
    held_.pop_front();
    held.apply();
    held.done->cancel();
    return true;
}

void InMemoryActivityService::releaseAll()
{
    // Awaiting coroutines resume later through the executor, so calls they then make and hold are
    // not released by this loop.
    while (releaseNext()) { }
}

std::shared_ptr<InMemoryActivityService> InMemoryActivityService::anotherProcess()
{
    auto other = std::make_shared<InMemoryActivityService>(clock_);
    other->shared_ = shared_;
    return other;
}

bool InMemoryActivityService::setState(std::string_view id, ActivityState state)
{
    auto* stored = lookup(id);
    if (!stored)
        return false;
    // Ending uses the default dismissal policy, as a real end would, to get a matching state and
    // date.
    switch (state) {
    case ActivityState::ended: {
        auto outcome = rules::endOutcome(ActivityUIDismissalPolicy::byDefault(), clock_());
        stored->state = outcome.state;
        stored->dismissalDate = outcome.dismissalDate;
        break;
    }
    case ActivityState::active:
        // A stale date already past would otherwise make the activity read as stale again at once.
        stored->staleDate.reset();
        [[fallthrough]];
    default:
        stored->state = state;
        stored->dismissalDate.reset();
        break;
    }
    return true;
}

std::string_view toString(InMemoryActivityService::Call::Operation operation)
{
    switch (operation) {
    case InMemoryActivityService::Call::Operation::request:
        return "request";
    case InMemoryActivityService::Call::Operation::update:
        return "update";
    case InMemoryActivityService::Call::Operation::end:
        break;
    }
    // Stands after the switch so that every path returns a value.
    return "end";
}

} // namespace platform
