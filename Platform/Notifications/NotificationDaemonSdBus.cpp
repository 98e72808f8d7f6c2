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
#include <memory>

namespace platform::notifications {

namespace asio = boost::asio;

namespace {

constexpr const char* daemonName = "org.freedesktop.Notifications";
constexpr const char* daemonPath = "/org/freedesktop/Notifications";
constexpr const char* daemonInterface = "org.freedesktop.Notifications";
// How long sd-bus keeps a call's slot: the bridge gives up on a show much
// sooner, but an answer that still comes is worth having, to close what it
// names.
constexpr std::uint64_t callTimeoutUsec = 120'000'000;
// Closing everything at exit: one deadline for all the calls together.
constexpr std::chrono::milliseconds closeDeadline {2000};

// Each sd-bus object has one owner, which lets go of it on every path.
struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// An sd_bus_error freed when it goes out of scope.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }
};

// A string array as sd_bus_message_read_strv hands it over.
struct StrvFree {
    void operator()(char** strv) const
    {
        for (char** s = strv; s && *s; ++s)
            std::free(*s);
        std::free(strv);
    }
};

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
    SdBusDaemon(asio::any_io_executor executor, DaemonListener& listener, BusPtr bus)
        : executor_(executor)
        , listener_(listener)
        , bus_(std::move(bus))
        , descriptor_(executor)
        , timer_(executor)
    {
    }

    ~SdBusDaemon() override
    {
        descriptor_.release(); // sd-bus owns the descriptor
        timer_.cancel();
        // The matches go before the bus (members are destroyed in reverse).
    }

    // Matches first, then the owner: no change can fall in between.
    bool start(std::string& error)
    {
        const std::string ownerRule =
            "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
            "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
            std::string(daemonName) + "'";
        sd_bus_slot* slot = nullptr;
        int r = sd_bus_add_match(bus(), &slot, ownerRule.c_str(), &SdBusDaemon::onOwnerChanged, this);
        ownerMatch_.reset(slot);
        if (r >= 0) {
            r = sd_bus_match_signal(bus(), &slot, nullptr, daemonPath, daemonInterface, "NotificationClosed",
                &SdBusDaemon::onClosed, this);
            closedMatch_.reset(r >= 0 ? slot : nullptr);
        }
        if (r >= 0) {
            r = sd_bus_match_signal(bus(), &slot, nullptr, daemonPath, daemonInterface, "ActionInvoked",
                &SdBusDaemon::onAction, this);
            actionMatch_.reset(r >= 0 ? slot : nullptr);
        }
        if (r < 0) {
            error = std::strerror(-r);
            return false;
        }
        BusError callError;
        sd_bus_message* answer = nullptr;
        r = sd_bus_call_method(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", &callError.error, &answer, "s", daemonName);
        MessagePtr reply(answer);
        if (r >= 0) {
            const char* owner = nullptr;
            if (sd_bus_message_read(reply.get(), "s", &owner) >= 0 && owner)
                owner_ = owner;
        } else if (!sd_bus_error_has_name(&callError.error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
            error = errorText(&callError.error, r);
            return false;
        }

        const int fd = sd_bus_get_fd(bus());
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
        auto reply = std::make_unique<Reply<CapabilitiesDone>>(Reply<CapabilitiesDone> {std::move(done)});
        MessagePtr m;
        int r = newCall(m, "GetCapabilities");
        if (r >= 0)
            r = call(m.get(), &SdBusDaemon::onCapabilities, reply);
        if (r < 0)
            reply->done(std::nullopt, std::strerror(-r));
    }

    void notify(const DesktopNotification& n, std::uint32_t replacesId, NotifyDone done) override
    {
        auto reply = std::make_unique<Reply<NotifyDone>>(Reply<NotifyDone> {std::move(done)});
        MessagePtr m;
        int r = newCall(m, "Notify");
        if (r >= 0)
            r = appendNotification(m.get(), n, replacesId);
        if (r >= 0)
            r = call(m.get(), &SdBusDaemon::onNotified, reply);
        if (r < 0)
            reply->done(
                std::nullopt, std::string("the notification could not be sent: ") + std::strerror(-r));
    }

    void close(std::uint32_t id) override
    {
        MessagePtr m;
        if (newCall(m, "CloseNotification") >= 0 && sd_bus_message_append(m.get(), "u", id) >= 0)
            sd_bus_send(bus(), m.get(), nullptr);
        schedule();
    }

    // Every call goes out at once; then the bus is run (answers, and what
    // else comes, are dispatched as usual) until all are answered or the
    // one deadline passes. A daemon that never answers costs the deadline
    // once, however many notifications there were.
    void closeAndWait(const std::vector<std::uint32_t>& ids) override
    {
        const auto deadline = std::chrono::steady_clock::now() + closeDeadline;
        std::size_t waiting = 0;
        // Our own slots, not floating: gone when we return, so that no late
        // answer reaches `waiting`.
        std::vector<SlotPtr> slots;
        for (auto id : ids) {
            MessagePtr m;
            sd_bus_slot* slot = nullptr;
            if (newCall(m, "CloseNotification") < 0 || sd_bus_message_append(m.get(), "u", id) < 0 ||
                sd_bus_call_async(bus(), &slot, m.get(), &SdBusDaemon::onCloseAnswered, &waiting,
                    std::uint64_t(std::chrono::microseconds(closeDeadline).count())) < 0)
                continue;
            slots.emplace_back(slot);
            ++waiting;
        }
        while (waiting > 0 && !lost_) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                break;
            const int r = sd_bus_process(bus(), nullptr);
            if (r < 0)
                break; // the bus is gone: nothing more to wait for
            if (r > 0)
                continue;
            sd_bus_wait(bus(), std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
        }
        // Calls sent on the way (a late Notify's answer closed) leave too.
        sd_bus_flush(bus());
    }

private:
    sd_bus* bus() const { return bus_.get(); }

    int newCall(MessagePtr& m, const char* member)
    {
        sd_bus_message* made = nullptr;
        int r = sd_bus_message_new_method_call(bus(), &made, daemonName, daemonPath, daemonInterface, member);
        m.reset(made);
        // Never start a daemon by activation: we wait for the user's own.
        if (r >= 0)
            r = sd_bus_message_set_auto_start(made, 0);
        return r;
    }

    // Hands the reply's callback to sd-bus, which owns it from then on;
    // on failure it stays with the caller.
    template<class R> int call(sd_bus_message* m, sd_bus_message_handler_t handler, std::unique_ptr<R>& reply)
    {
        sd_bus_slot* made = nullptr;
        int r = sd_bus_call_async(bus(), &made, m, handler, reply.get(), callTimeoutUsec);
        if (r < 0)
            return r;
        SlotPtr slot(made);
        // The slot floats with the bus and frees the callback when it goes,
        // answered or not.
        sd_bus_slot_set_destroy_callback(slot.get(), &R::destroy);
        reply.release();
        sd_bus_slot_set_floating(slot.get(), 1);
        schedule();
        return 0;
    }

    static int onCloseAnswered(sd_bus_message*, void* userdata, sd_bus_error*)
    {
        --*static_cast<std::size_t*>(userdata);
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
        if (n.highlight)
            hint("hlcolor", "s", n.highlight->c_str());
        if (n.image && r >= 0)
            r = appendImage(m, *n.image);
        if (r >= 0)
            r = sd_bus_message_close_container(m);
        if (r >= 0)
            r = sd_bus_message_append(m, "i", DesktopNotification::expireTimeout);
        return r;
    }

    // {"image-data": (iiibiiay)}: width, height, rowstride, has alpha, bits
    // per sample, channels, the pixels.
    static int appendImage(sd_bus_message* m, const NotificationImage& image)
    {
        int r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0)
            r = sd_bus_message_append(m, "s", "image-data");
        if (r >= 0)
            r = sd_bus_message_open_container(m, 'v', "(iiibiiay)");
        if (r >= 0)
            r = sd_bus_message_open_container(m, 'r', "iiibiiay");
        if (r >= 0)
            r = sd_bus_message_append(m, "iiibii", image.width, image.height, image.rowstride,
                int(image.hasAlpha), image.bitsPerSample, image.channels);
        if (r >= 0)
            r = sd_bus_message_append_array(m, 'y', image.data.data(), image.data.size());
        for (int i = 0; i < 3 && r >= 0; ++i)
            r = sd_bus_message_close_container(m);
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
        char** read = nullptr;
        const int r = sd_bus_message_read_strv(m, &read);
        std::unique_ptr<char*, StrvFree> strv(read);
        if (r >= 0)
            for (char** s = strv.get(); s && *s; ++s)
                names.emplace_back(*s);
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
            const int r = sd_bus_process(bus(), nullptr);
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
        const int events = sd_bus_get_events(bus());
        if (events < 0) {
            lose(std::strerror(-events));
            return;
        }
        if (events & POLLIN)
            waitFor(asio::posix::descriptor_base::wait_read, readWaiting_);
        if (events & POLLOUT)
            waitFor(asio::posix::descriptor_base::wait_write, writeWaiting_);
        std::uint64_t usec = 0;
        if (sd_bus_get_timeout(bus(), &usec) >= 0 && usec != UINT64_MAX) {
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
    BusPtr bus_;
    asio::posix::stream_descriptor descriptor_;
    asio::steady_timer timer_;
    SlotPtr ownerMatch_;
    SlotPtr closedMatch_;
    SlotPtr actionMatch_;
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

Result<std::unique_ptr<NotificationDaemon>> connectSessionDaemon(
    asio::any_io_executor executor, DaemonListener& listener)
{
    const std::string address = sessionBusAddress();
    const std::string named = address.empty()
        ? "the session bus (DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are unset)"
        : "the session bus at " + address;
    sd_bus* opened = nullptr;
    int r = sd_bus_open_user(&opened);
    BusPtr bus(opened);
    if (r < 0)
        return Error {"cannot connect to " + named + ": " + std::strerror(-r), -r};
    auto daemon = std::make_shared<SdBusDaemon>(executor, listener, std::move(bus));
    std::string why;
    if (!daemon->start(why))
        return Error {"cannot use " + named + ": " + why};
    return std::unique_ptr<NotificationDaemon>(std::make_unique<DaemonHandle>(std::move(daemon)));
}

} // namespace platform::notifications
