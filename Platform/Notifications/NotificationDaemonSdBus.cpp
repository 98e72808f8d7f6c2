// The notification daemon over sd-bus, driven by the Asio run loop: the
// bus's descriptor waits on the loop for the events sd-bus asks for, one
// steady timer for its next timeout (CLOCK_MONOTONIC, which is what
// steady_clock reads on Linux), and sd_bus_process runs whenever either
// fires or we have sent something.

#include "Notifications/NotificationDaemon.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <systemd/sd-bus.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace platform::notifications {

namespace asio = boost::asio;

namespace {

constexpr const char* daemonName = "org.freedesktop.Notifications";
constexpr const char* daemonPath = "/org/freedesktop/Notifications";
constexpr const char* daemonInterface = "org.freedesktop.Notifications";
constexpr std::uint64_t callTimeoutUsec = 25'000'000;

std::string errorText(const sd_bus_error* error, int r)
{
    if (error && sd_bus_error_is_set(error))
        return std::string(error->name) + (error->message ? std::string(": ") + error->message : "");
    return std::strerror(r < 0 ? -r : r);
}

// A reply's callback, on the heap for as long as sd-bus holds the call.
template<class F> struct Reply {
    F done;
    static void destroy(void* self) { delete static_cast<Reply*>(self); }
};

class SdBusDaemon final : public NotificationDaemon, public std::enable_shared_from_this<SdBusDaemon> {
public:
    SdBusDaemon(asio::any_io_executor executor, DaemonListener& listener, sd_bus* bus)
        : executor_(executor)
        , listener_(listener)
        , bus_(bus)
        , descriptor_(executor)
        , timer_(executor)
    {
    }

    ~SdBusDaemon() override
    {
        boost::system::error_code ignored;
        descriptor_.release(); // sd-bus owns the descriptor
        timer_.cancel();
        sd_bus_slot_unref(ownerMatch_);
        sd_bus_slot_unref(closedMatch_);
        sd_bus_slot_unref(actionMatch_);
        sd_bus_flush_close_unref(bus_);
    }

    // Matches first, then the owner: no change can fall in between.
    bool start(std::string& error)
    {
        const std::string ownerRule =
            "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
            "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
            std::string(daemonName) + "'";
        int r = sd_bus_add_match(bus_, &ownerMatch_, ownerRule.c_str(), &SdBusDaemon::onOwnerChanged, this);
        if (r >= 0)
            r = sd_bus_match_signal(bus_, &closedMatch_, nullptr, daemonPath, daemonInterface,
                "NotificationClosed", &SdBusDaemon::onClosed, this);
        if (r >= 0)
            r = sd_bus_match_signal(bus_, &actionMatch_, nullptr, daemonPath, daemonInterface,
                "ActionInvoked", &SdBusDaemon::onAction, this);
        if (r < 0) {
            error = std::strerror(-r);
            return false;
        }
        sd_bus_error callError = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", &callError, &reply, "s", daemonName);
        if (r >= 0) {
            const char* owner = nullptr;
            if (sd_bus_message_read(reply, "s", &owner) >= 0 && owner)
                owner_ = owner;
        } else if (!sd_bus_error_has_name(&callError, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
            error = errorText(&callError, r);
            sd_bus_error_free(&callError);
            sd_bus_message_unref(reply);
            return false;
        }
        sd_bus_error_free(&callError);
        sd_bus_message_unref(reply);

        const int fd = sd_bus_get_fd(bus_);
        if (fd < 0) {
            error = std::strerror(-fd);
            return false;
        }
        descriptor_.assign(fd);
        if (!owner_.empty())
            asio::post(executor_, [weak = weak_from_this()] {
                if (auto self = weak.lock(); self && !self->owner_.empty())
                    self->listener_.daemonAppeared();
            });
        schedule();
        return true;
    }

    bool present() const override { return !owner_.empty(); }

    void capabilities(CapabilitiesDone done) override
    {
        auto* reply = new Reply<CapabilitiesDone> {std::move(done)};
        sd_bus_message* m = nullptr;
        int r = newCall(&m, "GetCapabilities");
        if (r >= 0)
            r = call(m, &SdBusDaemon::onCapabilities, reply);
        sd_bus_message_unref(m);
        if (r < 0) {
            reply->done(std::nullopt, std::strerror(-r));
            delete reply;
        }
    }

    void notify(const DesktopNotification& n, std::uint32_t replacesId, NotifyDone done) override
    {
        auto* reply = new Reply<NotifyDone> {std::move(done)};
        sd_bus_message* m = nullptr;
        int r = newCall(&m, "Notify");
        if (r >= 0)
            r = appendNotification(m, n, replacesId);
        if (r >= 0)
            r = call(m, &SdBusDaemon::onNotified, reply);
        sd_bus_message_unref(m);
        if (r < 0) {
            reply->done(
                std::nullopt, std::string("the notification could not be sent: ") + std::strerror(-r));
            delete reply;
        }
    }

    void close(std::uint32_t id) override
    {
        sd_bus_message* m = nullptr;
        if (newCall(&m, "CloseNotification") >= 0 && sd_bus_message_append(m, "u", id) >= 0)
            sd_bus_send(bus_, m, nullptr);
        sd_bus_message_unref(m);
        schedule();
    }

    void closeAndWait(const std::vector<std::uint32_t>& ids) override
    {
        for (auto id : ids) {
            sd_bus_message* m = nullptr;
            sd_bus_message* reply = nullptr;
            sd_bus_error error = SD_BUS_ERROR_NULL;
            if (newCall(&m, "CloseNotification") >= 0 && sd_bus_message_append(m, "u", id) >= 0)
                sd_bus_call(bus_, m, 3'000'000, &error, &reply);
            sd_bus_error_free(&error);
            sd_bus_message_unref(reply);
            sd_bus_message_unref(m);
        }
        sd_bus_flush(bus_);
    }

private:
    int newCall(sd_bus_message** m, const char* member)
    {
        int r = sd_bus_message_new_method_call(bus_, m, daemonName, daemonPath, daemonInterface, member);
        // Never start a daemon by activation: we wait for the user's own.
        if (r >= 0)
            r = sd_bus_message_set_auto_start(*m, 0);
        return r;
    }

    template<class R> int call(sd_bus_message* m, sd_bus_message_handler_t handler, R* reply)
    {
        sd_bus_slot* slot = nullptr;
        int r = sd_bus_call_async(bus_, &slot, m, handler, reply, callTimeoutUsec);
        if (r < 0)
            return r;
        // The slot floats with the bus and frees the callback when it goes,
        // answered or not.
        sd_bus_slot_set_destroy_callback(slot, &R::destroy);
        sd_bus_slot_set_floating(slot, 1);
        sd_bus_slot_unref(slot);
        schedule();
        return 0;
    }

    static int appendNotification(sd_bus_message* m, const DesktopNotification& n, std::uint32_t replacesId)
    {
        int r = sd_bus_message_append(
            m, "susss", n.appName.c_str(), replacesId, n.appIcon.c_str(), n.summary.c_str(), n.body.c_str());
        if (r >= 0)
            r = sd_bus_message_open_container(m, 'a', "s");
        for (const auto& a : n.actions) {
            if (r >= 0)
                r = sd_bus_message_append(m, "ss", a.key.c_str(), a.label.c_str());
        }
        if (r >= 0)
            r = sd_bus_message_close_container(m);
        if (r >= 0)
            r = sd_bus_message_open_container(m, 'a', "{sv}");
        auto hint = [&](const char* key, const char* type, auto value) {
            if (r >= 0)
                r = sd_bus_message_append(m, "{sv}", key, type, value);
        };
        hint("urgency", "y", DesktopNotification::urgency);
        hint("resident", "b", int(DesktopNotification::resident));
        if (n.desktopEntry)
            hint("desktop-entry", "s", n.desktopEntry->c_str());
        if (n.value)
            hint("value", "i", *n.value);
        if (r >= 0)
            r = sd_bus_message_close_container(m);
        if (r >= 0)
            r = sd_bus_message_append(m, "i", DesktopNotification::expireTimeout);
        return r;
    }

    static int onCapabilities(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* reply = static_cast<Reply<CapabilitiesDone>*>(userdata);
        if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
            reply->done(std::nullopt, errorText(e, 0));
            return 0;
        }
        std::vector<std::string> names;
        char** strv = nullptr;
        if (sd_bus_message_read_strv(m, &strv) >= 0 && strv) {
            for (char** s = strv; *s; ++s) {
                names.emplace_back(*s);
                std::free(*s);
            }
            std::free(strv);
        }
        reply->done(std::move(names), "");
        return 0;
    }

    static int onNotified(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* reply = static_cast<Reply<NotifyDone>*>(userdata);
        if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
            reply->done(std::nullopt, errorText(e, 0));
            return 0;
        }
        std::uint32_t id = 0;
        const int r = sd_bus_message_read(m, "u", &id);
        if (r < 0)
            reply->done(std::nullopt, std::string("an answer that does not read: ") + std::strerror(-r));
        else
            reply->done(id, "");
        return 0;
    }

    // Signals count only from the name's current owner.
    bool fromOwner(sd_bus_message* m) const
    {
        const char* sender = sd_bus_message_get_sender(m);
        return sender && !owner_.empty() && owner_ == sender;
    }

    static int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<SdBusDaemon*>(userdata);
        const char* sender = sd_bus_message_get_sender(m);
        if (!sender || std::strcmp(sender, "org.freedesktop.DBus") != 0)
            return 0;
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !name ||
            std::strcmp(name, daemonName) != 0)
            return 0;
        const std::string owner = after ? after : "";
        if (owner == self->owner_)
            return 0;
        const bool had = !self->owner_.empty();
        self->owner_ = owner;
        if (had)
            self->listener_.daemonGone();
        if (!owner.empty())
            self->listener_.daemonAppeared();
        return 0;
    }

    static int onClosed(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<SdBusDaemon*>(userdata);
        std::uint32_t id = 0, reason = 0;
        if (self->fromOwner(m) && sd_bus_message_read(m, "uu", &id, &reason) >= 0)
            self->listener_.notificationClosed(id, reason);
        return 0;
    }

    static int onAction(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<SdBusDaemon*>(userdata);
        std::uint32_t id = 0;
        const char* key = nullptr;
        if (self->fromOwner(m) && sd_bus_message_read(m, "us", &id, &key) >= 0 && key)
            self->listener_.actionInvoked(id, key);
        return 0;
    }

    // Runs sd-bus once we are back on the loop: after a send, its queue
    // wants writing; after a blocking call, read messages may wait in memory.
    void schedule()
    {
        if (pumpQueued_ || lost_)
            return;
        pumpQueued_ = true;
        asio::post(executor_, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->pumpQueued_ = false;
                self->pump();
            }
        });
    }

    void pump()
    {
        if (lost_)
            return;
        auto keep = shared_from_this(); // a listener may drop us
        for (;;) {
            const int r = sd_bus_process(bus_, nullptr);
            if (r < 0) {
                lose(std::strerror(-r));
                return;
            }
            if (lost_)
                return;
            if (r == 0)
                break;
        }
        arm();
    }

    void arm()
    {
        const int events = sd_bus_get_events(bus_);
        if (events < 0) {
            lose(std::strerror(-events));
            return;
        }
        if (events & POLLIN)
            waitFor(asio::posix::descriptor_base::wait_read, readWaiting_);
        if (events & POLLOUT)
            waitFor(asio::posix::descriptor_base::wait_write, writeWaiting_);
        std::uint64_t usec = 0;
        if (sd_bus_get_timeout(bus_, &usec) >= 0 && usec != UINT64_MAX) {
            timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::microseconds(usec)));
            timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
                if (auto self = weak.lock(); self && !ec)
                    self->pump();
            });
        } else {
            timer_.cancel();
        }
    }

    void waitFor(asio::posix::descriptor_base::wait_type what, bool& waiting)
    {
        if (waiting)
            return;
        waiting = true;
        descriptor_.async_wait(what, [weak = weak_from_this(), &waiting](boost::system::error_code ec) {
            if (auto self = weak.lock()) {
                waiting = false;
                if (!ec)
                    self->pump();
            }
        });
    }

    void lose(const std::string& why)
    {
        if (lost_)
            return;
        lost_ = true;
        owner_.clear();
        listener_.busLost(why);
    }

    asio::any_io_executor executor_;
    DaemonListener& listener_;
    sd_bus* bus_;
    asio::posix::stream_descriptor descriptor_;
    asio::steady_timer timer_;
    sd_bus_slot* ownerMatch_ = nullptr;
    sd_bus_slot* closedMatch_ = nullptr;
    sd_bus_slot* actionMatch_ = nullptr;
    std::string owner_; // the unique name owning daemonName, or empty
    bool readWaiting_ = false;
    bool writeWaiting_ = false;
    bool pumpQueued_ = false;
    bool lost_ = false;
};

// Holds the shared daemon so that callbacks posted to the loop can tell
// whether it still exists.
class DaemonHandle final : public NotificationDaemon {
public:
    explicit DaemonHandle(std::shared_ptr<SdBusDaemon> daemon)
        : daemon_(std::move(daemon))
    {
    }
    bool present() const override { return daemon_->present(); }
    void capabilities(CapabilitiesDone done) override { daemon_->capabilities(std::move(done)); }
    void notify(const DesktopNotification& n, std::uint32_t replacesId, NotifyDone done) override
    {
        daemon_->notify(n, replacesId, std::move(done));
    }
    void close(std::uint32_t id) override { daemon_->close(id); }
    void closeAndWait(const std::vector<std::uint32_t>& ids) override { daemon_->closeAndWait(ids); }

private:
    std::shared_ptr<SdBusDaemon> daemon_;
};

} // namespace

std::string sessionBusAddress()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string("unix:path=") + runtime + "/bus";
    return "";
}

std::unique_ptr<NotificationDaemon> connectSessionDaemon(
    asio::any_io_executor executor, DaemonListener& listener, std::string& error)
{
    const std::string address = sessionBusAddress();
    const std::string named = address.empty()
        ? "the session bus (DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are unset)"
        : "the session bus at " + address;
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        error = "cannot connect to " + named + ": " + std::strerror(-r);
        return nullptr;
    }
    auto daemon = std::make_shared<SdBusDaemon>(executor, listener, bus);
    std::string why;
    if (!daemon->start(why)) {
        error = "cannot use " + named + ": " + why;
        return nullptr;
    }
    return std::make_unique<DaemonHandle>(std::move(daemon));
}

} // namespace platform::notifications
