#include "Notifications/NotificationBridge.h"
#include "Foundation/JsonWriter.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <ostream>

namespace platform::notifications {

// One listed activity and its notification.
struct NotificationBridge::Entry {
    std::string activityId;
    // What the view was drawn from, so an unchanged record is not drawn again.
    std::string attributes;
    std::string contentState;
    std::optional<ActivityView> view;
    std::optional<DesktopNotification> wanted; // what it should show
    std::optional<DesktopNotification> shown; // what the daemon has, as far as we know
    std::uint32_t notificationId = 0; // 0: none yet
    bool sending = false; // a Notify is on its way
    std::optional<DesktopNotification> inFlight; // what that Notify carries
};

NotificationBridge::NotificationBridge(BridgeServices services)
    : services_(std::move(services))
{
}

NotificationBridge::~NotificationBridge() = default;

void NotificationBridge::attach(NotificationDaemon& daemon)
{
    daemon_ = &daemon;
    if (!daemon.present() && !toldWaiting_) {
        toldWaiting_ = true;
        services_.log << "activityctl notify: no notification daemon on the session bus yet "
                         "(org.freedesktop.Notifications); waiting for one"
                      << std::endl;
    }
}

void NotificationBridge::logOnce(bool& logged, const std::string& line)
{
    if (logged)
        return;
    logged = true;
    services_.log << "activityctl notify: " << line << std::endl;
}

NotificationBridge::Entry* NotificationBridge::entryFor(std::string_view activityId)
{
    for (auto& e : entries_)
        if (e->activityId == activityId)
            return e.get();
    return nullptr;
}

NotificationBridge::Entry* NotificationBridge::entryShowing(std::uint32_t notificationId)
{
    if (notificationId == 0)
        return nullptr;
    for (auto& e : entries_)
        if (e->notificationId == notificationId)
            return e.get();
    return nullptr;
}

std::size_t NotificationBridge::shownCount() const
{
    return std::size_t(std::count_if(
        entries_.begin(), entries_.end(), [](const auto& e) { return e->notificationId != 0; }));
}

void NotificationBridge::storeChanged()
{
    std::vector<ActivityRecord> listed;
    try {
        listed = services_.store.listed();
    } catch (const ActivityError& e) {
        // Nothing is closed for a store that cannot be read for a moment.
        logOnce(toldStoreError_, e.description());
        return;
    }

    std::vector<std::unique_ptr<Entry>> next;
    for (const auto& record : listed) {
        std::unique_ptr<Entry> entry;
        auto found = std::find_if(
            entries_.begin(), entries_.end(), [&](const auto& e) { return e && e->activityId == record.id; });
        if (found != entries_.end()) {
            entry = std::move(*found);
        } else {
            entry = std::make_unique<Entry>();
            entry->activityId = record.id;
        }
        if (!entry->view || entry->attributes != record.attributes ||
            entry->contentState != record.contentState) {
            Presentations drawn = services_.presentations(record.attributes, record.contentState);
            boost::system::error_code ec;
            boost::json::value answer;
            if (drawn.line)
                answer = boost::json::parse(*drawn.line, ec);
            std::string why = drawn.error;
            if (drawn.line && (ec || !answer.is_object()))
                why = "an answer that is not a JSON object";
            else if (drawn.line && answer.as_object().contains("error"))
                why = platform::jsonText(answer.as_object().at("error"));
            else if (drawn.line)
                why.clear();
            if (!why.empty()) {
                logOnce(toldExtensionError_,
                    "the widget extension did not draw activity " + record.id + ": " + why);
            } else {
                entry->view = presentations::readActivityView(answer);
                entry->attributes = record.attributes;
                entry->contentState = record.contentState;
            }
        }
        next.push_back(std::move(entry));
    }
    // What is no longer listed leaves the screen.
    for (auto& gone : entries_) {
        if (!gone)
            continue;
        if (gone->notificationId != 0 && daemon_)
            daemon_->close(gone->notificationId);
        // One still being sent is closed when its answer comes (its entry is gone by then).
    }
    entries_ = std::move(next);

    if (!capabilities_)
        return; // no daemon yet: shown when one appears
    for (auto& entry : entries_) {
        if (!entry->view)
            continue;
        entry->wanted = notificationFor(*entry->view, *capabilities_, services_.iconNameOf);
        send(*entry);
    }
}

void NotificationBridge::send(Entry& entry)
{
    if (!daemon_ || !capabilities_ || !entry.wanted || entry.sending)
        return;
    if (entry.notificationId != 0 && entry.shown == entry.wanted)
        return; // what shows is what should
    entry.sending = true;
    entry.inFlight = entry.wanted;
    daemon_->notify(*entry.wanted, entry.notificationId,
        [this, activityId = entry.activityId, epoch = epoch_](std::optional<std::uint32_t> id,
            const std::string& error) { sent(activityId, epoch, id, error); });
}

void NotificationBridge::sent(const std::string& activityId, std::uint64_t epoch,
    std::optional<std::uint32_t> id, const std::string& error)
{
    if (epoch != epoch_)
        return; // an answer of a daemon before this one, whose notifications are gone
    Entry* entry = entryFor(activityId);
    if (!entry) {
        // Ended while its Notify was on the way.
        if (id && daemon_)
            daemon_->close(*id);
        return;
    }
    entry->sending = false;
    if (!id) {
        logOnce(toldNotifyError_, "the notification daemon refused a notification: " + error);
        entry->shown.reset(); // tried again at the next change
        entry->inFlight.reset();
        return;
    }
    entry->notificationId = *id;
    entry->shown = entry->inFlight;
    entry->inFlight.reset();
    send(*entry); // a change that came meanwhile
}

void NotificationBridge::closeAll()
{
    std::vector<std::uint32_t> ids;
    for (auto& e : entries_)
        if (e->notificationId != 0)
            ids.push_back(e->notificationId);
    if (daemon_ && daemon_->present() && !ids.empty())
        daemon_->closeAndWait(ids);
    for (auto& e : entries_) {
        e->notificationId = 0;
        e->shown.reset();
    }
}

void NotificationBridge::forgetDaemon()
{
    ++epoch_;
    capabilities_.reset();
    for (auto& e : entries_) {
        e->notificationId = 0;
        e->shown.reset();
        e->sending = false;
        e->inFlight.reset();
    }
}

void NotificationBridge::daemonAppeared()
{
    forgetDaemon();
    if (!daemon_)
        return;
    daemon_->capabilities(
        [this, epoch = epoch_](std::optional<std::vector<std::string>> names, const std::string&) {
            if (epoch != epoch_)
                return;
            // A daemon that cannot say what it does is sent plain notifications.
            capabilities_ = Capabilities::fromList(names.value_or(std::vector<std::string> {}));
            storeChanged();
        });
}

void NotificationBridge::daemonGone()
{
    forgetDaemon();
}

void NotificationBridge::notificationClosed(std::uint32_t id, std::uint32_t reason)
{
    Entry* entry = entryShowing(id);
    if (!entry)
        return; // not ours, or one we closed
    switch (reason) {
    case 1: // expired: an activity's notification stays while it is listed
        entry->notificationId = 0;
        entry->shown.reset();
        send(*entry);
        break;
    case 2: { // the user dismissed it: as `activityctl dismiss` does
        const std::string activityId = entry->activityId;
        entry->notificationId = 0;
        entry->shown.reset();
        try {
            services_.store.dismiss(activityId);
        } catch (const ActivityError& e) {
            // Already off the screen: ended or dismissed meanwhile.
            services_.log << "activityctl notify: " << e.description() << std::endl;
        }
        break;
    }
    default: // 3: closed by a call, ours; 4: the daemon's own reason
        break;
    }
}

void NotificationBridge::actionInvoked(std::uint32_t id, const std::string& key)
{
    Entry* entry = entryShowing(id);
    if (!entry || !entry->shown)
        return;
    const auto& actions = entry->shown->actions;
    auto action = std::find_if(actions.begin(), actions.end(), [&](const auto& a) { return a.key == key; });
    if (action == actions.end())
        return; // only what the activity offers is opened
    const std::string url = action->url;
    const std::string activityId = entry->activityId;
    OpenURLResult opened = services_.open(url);
    if (!opened.started) {
        services_.log << "activityctl notify: cannot open " << url << ": " << opened.error << std::endl;
        return;
    }
    try {
        services_.store.recordOpen(activityId, url);
    } catch (const ActivityError& e) {
        services_.log << "activityctl notify: opened " << url
                      << ", but the journal could not record it: " << e.description() << std::endl;
    }
}

void NotificationBridge::busLost(const std::string& why)
{
    daemonGone();
    if (onBusLost)
        onBusLost(why);
}

} // namespace platform::notifications
