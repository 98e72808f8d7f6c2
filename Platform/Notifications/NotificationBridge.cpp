#include "Notifications/NotificationBridge.h"
#include "Foundation/JsonWriter.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <ostream>
#include <utility>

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
    std::optional<DesktopNotification> inFlight; // what the last Notify carries
    std::uint64_t attempt = 0; // counts the Notify calls, so an answer knows whether it is the last
    bool retrying = false; // a failed show waits for its retry
    std::uint64_t retryToken = 0; // the retry that counts, of those scheduled
    std::chrono::milliseconds pause {0}; // before the next retry; 0 after a success
    // Calls off the wait for the last Notify's answer (so that a bridge at
    // rest has no timer left to wake it).
    std::function<void()> stopWaiting;

    void answered()
    {
        if (stopWaiting)
            std::exchange(stopWaiting, {})();
    }

    ~Entry() { answered(); }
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
            extension::ExtensionAnswer drawn = services_.presentations(record.attributes, record.contentState);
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
        entry->wanted =
            notificationFor(*entry->view, *capabilities_, services_.iconNameOf, services_.imageOf);
        send(*entry);
    }
}

void NotificationBridge::send(Entry& entry)
{
    if (!daemon_ || !capabilities_ || !entry.wanted || entry.sending || entry.retrying || closing_)
        return;
    if (entry.notificationId != 0 && entry.shown == entry.wanted)
        return; // what shows is what should
    entry.sending = true;
    entry.inFlight = entry.wanted;
    const std::uint64_t attempt = ++entry.attempt;
    entry.answered(); // a wait for an earlier call
    daemon_->notify(*entry.wanted, entry.notificationId,
        [this, activityId = entry.activityId, epoch = epoch_, attempt](
            std::optional<std::uint32_t> id, const std::string& error) {
            sent(activityId, epoch, attempt, id, error);
        });
    // A call that failed at once has its retry already and needs no wait.
    if (services_.later && entry.sending && entry.attempt == attempt)
        entry.stopWaiting =
            services_.later(answerWait, [this, activityId = entry.activityId, epoch = epoch_, attempt] {
                unanswered(activityId, epoch, attempt);
            });
}

void NotificationBridge::sent(const std::string& activityId, std::uint64_t epoch, std::uint64_t attempt,
    std::optional<std::uint32_t> id, const std::string& error)
{
    if (epoch != epoch_)
        return; // an answer of a daemon before this one, whose notifications are gone
    // Id 0 names no notification: the daemon did not show it.
    const bool shown = id && *id != 0;
    Entry* entry = entryFor(activityId);
    if (!entry || closing_) {
        // Ended while its Notify was on the way, or we are closing.
        if (shown && daemon_)
            daemon_->close(*id);
        return;
    }
    if (attempt != entry->attempt) {
        // A call given up on whose answer came after a later call: a second
        // notification for the activity, unless it replaced the one it has.
        if (shown && *id != entry->notificationId && daemon_)
            daemon_->close(*id);
        return;
    }
    const bool waited = entry->sending;
    entry->sending = false;
    entry->answered();
    if (!shown) {
        if (waited)
            retryLater(*entry,
                id ? "the notification daemon answered a notification with id 0 (not shown)"
                   : "the notification daemon refused a notification: " + error);
        return; // one given up on already has its retry
    }
    // Late, but the last call made: what it shows is on screen.
    entry->notificationId = *id;
    entry->shown = entry->inFlight;
    entry->pause = std::chrono::milliseconds(0);
    send(*entry); // a change that came meanwhile
}

void NotificationBridge::unanswered(const std::string& activityId, std::uint64_t epoch, std::uint64_t attempt)
{
    Entry* entry = entryFor(activityId);
    if (epoch != epoch_ || !entry || !entry->sending || entry->attempt != attempt)
        return;
    entry->sending = false;
    entry->stopWaiting = nullptr; // this is that wait
    retryLater(*entry,
        "the notification daemon did not answer a notification within " +
            std::to_string(answerWait.count() / 1000) + " s");
}

void NotificationBridge::retryLater(Entry& entry, const std::string& why)
{
    logOnce(toldNotifyError_, why + "; trying again while the activity is listed");
    if (!services_.later)
        return; // tried again at the next change
    entry.pause = entry.pause.count() == 0 ? firstRetry : std::min(entry.pause * 2, lastRetry);
    entry.retrying = true;
    const std::uint64_t token = ++entry.retryToken;
    services_.later(entry.pause, [this, activityId = entry.activityId, epoch = epoch_, token] {
        Entry* e = entryFor(activityId);
        if (epoch != epoch_ || !e || e->retryToken != token)
            return; // no longer listed, or a new daemon showed it afresh
        e->retrying = false;
        send(*e);
    });
}

void NotificationBridge::closeAll()
{
    closing_ = true;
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
        e->retrying = false;
        e->pause = std::chrono::milliseconds(0);
        e->answered();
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
    // While closing everything at exit, a close is ours whatever reason a
    // daemon gives for it: stopping never dismisses an activity.
    if (!entry || closing_)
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
    if (!entry || !entry->shown || closing_)
        return;
    const auto& actions = entry->shown->actions;
    auto action = std::find_if(actions.begin(), actions.end(), [&](const auto& a) { return a.key == key; });
    if (action == actions.end())
        return; // only what the activity offers is opened
    const std::string url = action->url;
    const std::string activityId = entry->activityId;
    if (!opens_.take()) {
        logOnce(toldOpensDropped_,
            "more actions than " + std::to_string(int(opensPerSecond)) +
                " a second: the rest are not opened");
        return;
    }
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
