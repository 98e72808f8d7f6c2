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
// A show that fails (Notify answered with an error or with id 0, or not
// answered within `answerWait`) is logged once and tried again after a
// pause that doubles from `firstRetry` to `lastRetry`, for as long as the
// activity is listed; a change meanwhile waits for that retry, so that a
// daemon that refuses everything is not called at the pace of the changes.
// An answer that comes after its call was given up on, or after a later
// call, is a notification of its own: it is closed.
//
// The actions' openers are started within an OpenBudget of the live page's
// rate, so that a daemon (or whatever drives it) sending ActionInvoked in a
// loop cannot start an opener for each.

#include "ActivityKit/ActivityStore.h"
#include "Extension/ExtensionClient.h"
#include "Notifications/NotificationDaemon.h"
#include "Workspace/OpenBudget.h"
#include "Workspace/OpenURL.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::notifications {

struct BridgeServices {
    ActivityStore& store;
    // An activity's presentations from the widget extension: the answer's
    // JSON text, or none with the reason.
    std::function<extension::ExtensionAnswer(const std::string& attributes, const std::string& contentState)>
        presentations;
    std::function<OpenURLResult(std::string_view url)> open;
    SymbolIconName iconNameOf;
    std::ostream& log; // one line a message
    // Runs `step` once, `delay` from now, on the loop (never at once, inside
    // the caller); what it returns calls the step off, when it has not run.
    std::function<std::function<void()>(std::chrono::milliseconds delay, std::function<void()> step)> later;
    // A mark's symbol drawn in the activity's tint; none draws no image.
    SymbolImageOf imageOf {};
};

// How long a show may take, and the pauses before trying a failed one again.
inline constexpr std::chrono::milliseconds answerWait {3000};
inline constexpr std::chrono::milliseconds firstRetry {1000};
inline constexpr std::chrono::milliseconds lastRetry {30000};
// The live page's rate of opens.
inline constexpr double opensPerSecond = 4;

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

    // Closes every notification shown, waiting for the daemon within one
    // deadline for all (at exit). What is shown after this is closed at once.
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
    void sent(const std::string& activityId, std::uint64_t epoch, std::uint64_t attempt,
        std::optional<std::uint32_t> id, const std::string& error);
    void unanswered(const std::string& activityId, std::uint64_t epoch, std::uint64_t attempt);
    // A show failed: try again after the entry's next pause.
    void retryLater(Entry& entry, const std::string& why);
    void logOnce(bool& logged, const std::string& line);
    // A daemon's notifications went with it; its late answers are dropped.
    void forgetDaemon();

    BridgeServices services_;
    NotificationDaemon* daemon_ = nullptr;
    std::optional<Capabilities> capabilities_; // known once the daemon answered
    std::uint64_t epoch_ = 0; // moves on with each daemon, so late answers of an old one are dropped
    std::vector<std::unique_ptr<Entry>> entries_; // in list order
    OpenBudget opens_ {opensPerSecond};
    bool closing_ = false; // closeAll has run
    bool toldWaiting_ = false;
    bool toldOpensDropped_ = false;
    bool toldNotifyError_ = false;
    bool toldExtensionError_ = false;
    bool toldStoreError_ = false;
};

} // namespace platform::notifications
