#pragma once
// The Live Activity service: activities of an attributes type, requested,
// updated and ended by a program, drawn by the system through the widget
// extension for that type.
//
// `Activity<Attributes>` is the handle of one activity. Behind every handle
// is an `ActivityService`, the seam between programs and the store of
// activities: the default is the per-user embedded store shared by all
// processes of the user; tests install an in-memory one.
//
// An attributes type names itself for the service (`activityTypeName`),
// reads and writes its JSON form (`read`, `write`), and nests a
// `ContentState` that does the same. The service keeps both in that form.

#include "Foundation/JsonWriter.h" // jsonText: the text the service keeps records in
#include "Foundation/Names.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Date = std::chrono::system_clock::time_point;

enum class ActivityState { active, ended, dismissed, stale, pending };

// The states' names, as the store keeps them and activityctl shows them.
inline constexpr Named<ActivityState> activityStateNames[] = {
    {"active", ActivityState::active},
    {"ended", ActivityState::ended},
    {"dismissed", ActivityState::dismissed},
    {"stale", ActivityState::stale},
    {"pending", ActivityState::pending},
};
constexpr std::span<const Named<ActivityState>> nameTable(ActivityState)
{
    return activityStateNames;
}

// The state's name (nameOf).
std::string_view toString(ActivityState);

// How an ended activity leaves the screen.
class ActivityUIDismissalPolicy {
public:
    enum class Kind { byDefault, immediate, after };

    // Stays on screen as ended for a while (up to four hours).
    static ActivityUIDismissalPolicy byDefault() { return {Kind::byDefault, {}}; }
    // Leaves the screen at once.
    static ActivityUIDismissalPolicy immediate() { return {Kind::immediate, {}}; }
    // Stays until `date`, at most four hours from now.
    static ActivityUIDismissalPolicy after(Date date) { return {Kind::after, date}; }

    Kind kind() const { return kind_; }
    Date date() const { return date_; }

private:
    ActivityUIDismissalPolicy(Kind kind, Date date)
        : kind_(kind)
        , date_(date)
    {
    }
    Kind kind_;
    Date date_;
};

enum class PushType { token };

// Raised by a refused request, and by an update or end that could not be
// stored; `description` says why in plain words.
class ActivityError : public std::runtime_error {
public:
    explicit ActivityError(const std::string& description)
        : std::runtime_error(description)
    {
    }
    std::string description() const { return what(); }
};

// One activity as the service keeps it: the records in their JSON text.
struct ActivityRecord {
    std::string id;
    std::string type;
    ActivityState state = ActivityState::pending;
    std::string attributes; // JSON text
    std::string contentState; // JSON text
    std::optional<Date> staleDate;
    double relevanceScore = 0;
    // When an ended activity leaves the screen; set only while it is ended.
    std::optional<Date> dismissalDate;
    // Creation order within the service: a later request has a larger number.
    std::int64_t order = 0;
};

// The seam behind every handle. All calls come from the main thread; the
// awaitables resume there.
class ActivityService {
public:
    virtual ~ActivityService() = default;

    // The activities of `type` that are listed now (active or stale), in the
    // order in which they were requested.
    virtual std::vector<ActivityRecord> activities(std::string_view type) = 0;

    // Any activity by id, whatever its state; none for an unknown id.
    virtual std::optional<ActivityRecord> find(std::string_view id) = 0;

    // The state of an activity as the service holds it at the moment of
    // asking, whoever changed it last (this process, the user, another
    // program); dismissed for one the service does not know.
    virtual ActivityState activityState(std::string_view id)
    {
        auto record = find(id);
        return record ? record->state : ActivityState::dismissed;
    }

    // After an update of `id` completed: whether its content was taken. False
    // when the activity had ended or been dismissed by the time the update
    // was written (by another process, between the caller's look at its
    // state and the write). Answered from what the write found, so it costs
    // nothing; a back end that keeps no such record asks activityState.
    virtual bool updateTaken(std::string_view id)
    {
        const auto state = activityState(id);
        return state == ActivityState::active || state == ActivityState::stale;
    }

    // Whether the service's store was replaced underneath since this was last
    // asked (deleted, or made anew by another process). The service has then
    // let go of the old one and uses what is there now, which holds none of
    // the activities known before: a program that shows one shows it anew.
    // Looked at when asked, so a caller asks now and then (every couple of
    // seconds); never true for a back end without a file.
    virtual bool storeWasReplaced() { return false; }

    // A new active activity, at once, or ActivityError.
    virtual ActivityRecord request(std::string_view type, std::string attributes, std::string contentState,
        std::optional<Date> staleDate, double relevanceScore) = 0;

    // Ignored for an activity that has ended or been dismissed. Content over
    // the limit is refused with ActivityError and the activity keeps what it
    // had; so is an update that the service could not store for a while.
    virtual boost::asio::awaitable<void> update(
        std::string id, std::string contentState, std::optional<Date> staleDate, double relevanceScore) = 0;

    // Raises ActivityError when the service could not store the end for a
    // while.
    virtual boost::asio::awaitable<void> end(
        std::string id, std::optional<std::string> contentState, ActivityUIDismissalPolicy policy) = 0;

    // The user's switch for Live Activities.
    virtual bool areActivitiesEnabled() = 0;
};

// The service that handles use; the embedded store unless one was installed.
// Installing none (nullptr) goes back to the embedded store on next use.
std::shared_ptr<ActivityService> activityService();
void setActivityService(std::shared_ptr<ActivityService> service);

template<class State> struct ActivityContent {
    State state;
    std::optional<Date> staleDate;
    double relevanceScore;

    ActivityContent(State state, std::optional<Date> staleDate, double relevanceScore)
        : state(std::move(state))
        , staleDate(staleDate)
        , relevanceScore(relevanceScore)
    {
    }
};

// A fresh look at the user's switch each time it is made.
class ActivityAuthorizationInfo {
public:
    bool areActivitiesEnabled() const { return activityService()->areActivitiesEnabled(); }
};

template<class A>
concept ActivityAttributes = requires(
    const A& a, const typename A::ContentState& s, const boost::json::value& v)
{
    {
        A::activityTypeName
        } -> std::convertible_to<std::string_view>;
    {
        a.write()
        } -> std::convertible_to<boost::json::value>;
    {
        s.write()
        } -> std::convertible_to<boost::json::value>;
    {A::read(v)};
    {A::ContentState::read(v)};
};

template<ActivityAttributes Attributes> class Activity {
public:
    using ContentState = typename Attributes::ContentState;

    // Every listed activity of this type, oldest request first.
    static std::vector<Activity> activities()
    {
        auto service = activityService();
        std::vector<Activity> out;
        for (auto& record : service->activities(Attributes::activityTypeName))
            out.push_back(Activity(service, std::move(record.id)));
        return out;
    }

    // Answers at once with the new activity, or raises ActivityError.
    static Activity request(const Attributes& attributes, const ActivityContent<ContentState>& content,
        std::optional<PushType> pushType = std::nullopt)
    {
        (void)pushType; // nothing here sends push messages
        auto service = activityService();
        auto record = service->request(Attributes::activityTypeName, jsonText(attributes.write()),
            jsonText(content.state.write()), content.staleDate, content.relevanceScore);
        return Activity(service, std::move(record.id));
    }

    const std::string& id() const { return id_; }

    // The state now, as the service sees it; an activity the service no
    // longer knows counts as dismissed.
    ActivityState activityState() const { return service_->activityState(id_); }

    boost::asio::awaitable<void> update(ActivityContent<ContentState> content) const
    {
        return service_->update(
            id_, jsonText(content.state.write()), content.staleDate, content.relevanceScore);
    }

    // After update completed: whether the content was taken, or the activity
    // had left the screen by the time it was written.
    bool updateTaken() const { return service_->updateTaken(id_); }

    boost::asio::awaitable<void> end(
        std::optional<ActivityContent<ContentState>> content, ActivityUIDismissalPolicy policy) const
    {
        std::optional<std::string> state;
        if (content)
            state = jsonText(content->state.write());
        return service_->end(id_, std::move(state), policy);
    }

    bool operator==(const Activity& other) const { return id_ == other.id_; }

private:
    Activity(std::shared_ptr<ActivityService> service, std::string id)
        : service_(std::move(service))
        , id_(std::move(id))
    {
    }

    std::shared_ptr<ActivityService> service_;
    std::string id_;
};

} // namespace platform
