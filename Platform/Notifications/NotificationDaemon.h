#pragma once
// The session's notification daemon, as one program sees it: the owner of
// org.freedesktop.Notifications on the session bus, which shows, replaces
// and closes notifications and tells us when the user closed one or picked
// one of its actions.
//
// Only the current owner of the name is listened to: signals from any other
// sender on the bus are dropped, so another program cannot make us dismiss
// an activity or open a URL. The owner may come and go; the listener hears
// of each change.
//
// Calls return at once; their answers, and the listener's events, arrive on
// the executor the daemon was connected on.

#include "Foundation/Result.h"
#include "Notifications/NotificationMapping.h"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::notifications {

class DaemonListener {
public:
    virtual ~DaemonListener() = default;
    // A daemon took the name (at start too, when one is there).
    virtual void daemonAppeared() = 0;
    // The name has no owner any more.
    virtual void daemonGone() = 0;
    // NotificationClosed: 1 expired, 2 dismissed by the user, 3 closed by a
    // CloseNotification call, 4 other.
    virtual void notificationClosed(std::uint32_t id, std::uint32_t reason) = 0;
    virtual void actionInvoked(std::uint32_t id, const std::string& key) = 0;
    // The bus itself went away; nothing more will arrive.
    virtual void busLost(const std::string& why) = 0;
};

class NotificationDaemon {
public:
    virtual ~NotificationDaemon() = default;

    // Whether the name has an owner now.
    virtual bool present() const = 0;

    // GetCapabilities; the names, or none with the daemon's error.
    using CapabilitiesDone =
        std::function<void(std::optional<std::vector<std::string>>, const std::string& error)>;
    virtual void capabilities(CapabilitiesDone done) = 0;

    // Notify; the notification's id, or none with the daemon's error.
    using NotifyDone = std::function<void(std::optional<std::uint32_t>, const std::string& error)>;
    virtual void notify(
        const DesktopNotification& notification, std::uint32_t replacesId, NotifyDone done) = 0;

    // CloseNotification, answer ignored.
    virtual void close(std::uint32_t id) = 0;
    // CloseNotification for each, all sent at once, returning once the
    // daemon answered them all or one deadline for all (2 s) passed: for a
    // program about to exit, which a silent daemon must not hold up.
    virtual void closeAndWait(const std::vector<std::uint32_t>& ids) = 0;
};

// The daemon on this user's session bus (DBUS_SESSION_BUS_ADDRESS, else
// $XDG_RUNTIME_DIR/bus), or, when there is no session bus, why not, naming
// the bus's address. The listener hears daemonAppeared later, on the
// executor, when the name has an owner already.
Result<std::unique_ptr<NotificationDaemon>> connectSessionDaemon(
    boost::asio::any_io_executor executor, DaemonListener& listener);

// The session bus's address as the connection looks for it, for messages.
std::string sessionBusAddress();

} // namespace platform::notifications
