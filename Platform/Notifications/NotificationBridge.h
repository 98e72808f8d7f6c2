#pragma once
// Every activity on screen as a live desktop notification.
//
// The bridge keeps one notification per listed activity (active or stale)
// in step with the store: a new activity is shown, a change of what its
// notification shows replaces it in place (an equal one sends nothing), and
// an activity no longer listed has its notification closed. It learns of
// changes from the store watch (`storeChanged`) and of the daemon's side
// through the DaemonListener calls:
// - the user closed a notification (reason 2): the activity is dismissed in
//   the store, as the user's own dismissal is;
// - it expired (reason 1): it is shown again; closed by a call (3): ours,
//   nothing to do;
// - an action: its URL is opened through the user's opener and journaled;
// - a daemon that appears (at start, or after another went away) is shown
//   every activity afresh, with its own capabilities.
//
// A daemon that answers Notify with an error is logged once; that activity
// is tried again at the next change.

#include "ActivityKit/ActivityStore.h"
#include "Extension/ExtensionClient.h"
#include "Notifications/NotificationDaemon.h"
#include "Workspace/OpenURL.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::notifications {

// An activity's presentations from the widget extension: the answer's JSON
// text, or none with the reason.
using Presentations = extension::ExtensionAnswer;

struct BridgeServices {
    ActivityStore& store;
    std::function<Presentations(const std::string& attributes, const std::string& contentState)>
        presentations;
    std::function<OpenURLResult(std::string_view url)> open;
    SymbolIconName iconNameOf;
    std::ostream& log; // one line a message
};

class NotificationBridge final : public DaemonListener {
public:
    explicit NotificationBridge(BridgeServices services);
    ~NotificationBridge() override;
    NotificationBridge(const NotificationBridge&) = delete;
    NotificationBridge& operator=(const NotificationBridge&) = delete;

    // The daemon to draw on; set once, before the loop runs.
    void attach(NotificationDaemon& daemon);

    // The store may have changed.
    void storeChanged();

    // Closes every notification shown, waiting for the daemon (at exit).
    void closeAll();

    // How many notifications the daemon shows for us now.
    std::size_t shownCount() const;

    // Set when the bus went away; the program should end.
    std::function<void(const std::string& why)> onBusLost;

    // DaemonListener
    void daemonAppeared() override;
    void daemonGone() override;
    void notificationClosed(std::uint32_t id, std::uint32_t reason) override;
    void actionInvoked(std::uint32_t id, const std::string& key) override;
    void busLost(const std::string& why) override;

private:
    struct Entry;
    Entry* entryFor(std::string_view activityId);
    Entry* entryShowing(std::uint32_t notificationId);
    void send(Entry& entry);
    void sent(const std::string& activityId, std::uint64_t epoch, std::optional<std::uint32_t> id,
        const std::string& error);
    void logOnce(bool& logged, const std::string& line);
    // A daemon's notifications went with it; its late answers are dropped.
    void forgetDaemon();

    BridgeServices services_;
    NotificationDaemon* daemon_ = nullptr;
    std::optional<Capabilities> capabilities_; // known once the daemon answered
    std::uint64_t epoch_ = 0; // moves on with each daemon, so late answers of an old one are dropped
    std::vector<std::unique_ptr<Entry>> entries_; // in list order
    bool toldWaiting_ = false;
    bool toldNotifyError_ = false;
    bool toldExtensionError_ = false;
    bool toldStoreError_ = false;
};

} // namespace platform::notifications
