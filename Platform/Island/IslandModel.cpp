/*
 * Turns the store's activity records into the items the island shows, and reports what differs
 * from the previous refresh. Each refresh builds new lists beside the old ones, reusing an item
 * while its records are unchanged and asking the presentations service otherwise. The old lists
 * are replaced only after the comparison, and items_ and drawn_ must keep the same length and
 * order, since one index serves both.
 */
#include "Island/IslandModel.h"

#include "ActivityKit/ActivityStore.h"
#include "Extension/ExtensionClient.h"
#include "Presentations/ActivityView.h"
#include "Presentations/TreeReader.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <memory>
#include <ostream>

namespace platform::island {

namespace json = boost::json;

// What an item was drawn from, so that an unchanged activity is not drawn
// again.
struct IslandModel::Drawn {
    std::string attributes;
    std::string contentState;
};

ModelServices storeServices(ActivityStore& store, const std::string& extension)
{
    // Shared, because a std::function has to be copyable: copies of the services then talk to one
    // client, which lives until the last copy is gone. The store is held by reference and has to
    // outlive the services.
    auto client = std::make_shared<extension::ExtensionClient>(extension);
    ModelServices services;
    services.listed = [&store] { return store.listed(); };
    services.presentations = [client](const std::string& attributes, const std::string& contentState) {
        extension::ExtensionAnswer answer = client->presentations(attributes, contentState);
        return DrawnPresentations {std::move(answer.line), std::move(answer.error)};
    };
    return services;
}

std::string accessibleNameOf(const std::string& appName, const std::string& title, const std::string& trail)
{
    std::string rest = title;
    if (!trail.empty())
        rest += (rest.empty() ? "" : ", ") + trail;
    if (appName.empty())
        return rest;
    return rest.empty() ? appName : appName + ": " + rest;
}

IslandModel::IslandModel(ModelServices services, std::ostream* log)
    : services_(std::move(services))
    , log_(log)
{
}

IslandModel::~IslandModel() = default;

void IslandModel::tell(bool& told, const std::string& line)
{
    // The flag is set only when a line is really written, so a model without a log leaves it
    // unset.
    if (told || !log_)
        return;
    told = true;
    *log_ << "activityctl island: " << line << std::endl;
}

namespace {

// The attributes' "name", for an answer that does not name the application.
std::string attributesName(const std::string& attributesJson)
{
    boost::system::error_code ec;
    json::value attributes = json::parse(attributesJson, ec);
    if (ec || !attributes.is_object())
        return {};
    return std::string(presentations::tree::stringAt(attributes.as_object(), "name"));
}

} // namespace

ModelChange IslandModel::refresh()
{
    std::vector<ActivityRecord> listed;
    try {
        listed = services_.listed();
    } catch (const ActivityError& e) {
        // Nothing leaves the screen for a store that cannot be read for a moment.
        tell(toldStore_, e.description());
        return {};
    }

    std::vector<IslandItem> items;
    std::vector<Drawn> drawn;
    for (const auto& record : listed) {
        auto old = std::find_if(
            items_.begin(), items_.end(), [&](const IslandItem& i) { return i.activityId == record.id; });
        // The position found in items_ picks the records in drawn_. The pointer stays valid
        // through the loop because both members are left alone until the end.
        const Drawn* before = old == items_.end() ? nullptr : &drawn_[std::size_t(old - items_.begin())];
        if (before && before->attributes == record.attributes &&
            before->contentState == record.contentState) {
            // The score and the order are not part of the compared records, so they are taken anew
            // even when the drawing is reused.
            IslandItem item = *old;
            item.relevanceScore = record.relevanceScore;
            item.order = record.order;
            items.push_back(std::move(item));
            drawn.push_back(*before);
            continue;
        }
        DrawnPresentations answer = services_.presentations(record.attributes, record.contentState);
        std::optional<std::string> problem;
        json::value parsed;
        if (!answer.json) {
            problem = answer.error.empty() ? "no answer" : answer.error;
        } else {
            boost::system::error_code ec;
            parsed = json::parse(*answer.json, ec);
            problem = ec ? std::optional<std::string>("an answer that is not JSON")
                         : presentations::answerProblem(parsed);
        }
        // Points into `parsed`, which therefore has to live until the object is copied into the
        // item.
        const json::value* island = problem ? nullptr : parsed.as_object().if_contains("dynamicIsland");
        if (!problem && (!island || !island->is_object()))
            problem = "an answer without a Dynamic Island";
        if (problem) {
            tell(toldExtension_, "the widget extension did not draw activity " + record.id + ": " + *problem);
            // Its last drawing stays, if it had one.
            if (before) {
                // The old records go along with the old drawing: they still differ from the
                // store's, so the next refresh asks the extension again.
                items.push_back(*old);
                drawn.push_back(*before);
            }
            continue;
        }
        presentations::ActivityView view = presentations::readActivityView(parsed);
        // The view's own name wins; the attributes are parsed only when it is empty.
        std::string name = view.name.empty() ? attributesName(record.attributes) : view.name;
        IslandItem item;
        item.activityId = record.id;
        item.accessibleName = accessibleNameOf(name, view.title, view.trail);
        item.relevanceScore = record.relevanceScore;
        item.order = record.order;
        item.dynamicIsland = island->as_object();
        items.push_back(std::move(item));
        drawn.push_back({record.attributes, record.contentState});
    }

    ModelChange change;
    // The comparisons need the previous items, so they come before the moves below. An item kept
    // from before but with a new score can count as a change without being in either id list.
    change.changed = items != items_;
    // An id is never listed again once it has left (an activity that ends
    // is done), so what was not shown before is shown for the first time.
    auto shownIn = [](const std::vector<IslandItem>& list, const std::string& id) {
        return std::any_of(list.begin(), list.end(), [&](const IslandItem& i) { return i.activityId == id; });
    };
    for (const auto& item : items)
        if (!shownIn(items_, item.activityId))
            change.appeared.push_back(item.activityId);
    for (const auto& item : items_)
        if (!shownIn(items, item.activityId))
            change.left.push_back(item.activityId);
    items_ = std::move(items);
    drawn_ = std::move(drawn);
    return change;
}

} // namespace platform::island
