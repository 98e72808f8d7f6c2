/*
 * Plays the desktop's notification service on a given bus address and keeps a log of the calls for
 * a test to inspect. The constructor connects, registers the object and claims the name, then
 * starts the thread; if any of that fails no thread runs, so check ok() before relying on anything
 * else. From then on the loop thread alone uses the bus: it dispatches incoming calls to the
 * static handlers, which log each call, pick an answer and reply or hold the message. Test threads
 * reach it through two paths, both under one mutex: queued tasks going in, and copies of the log
 * coming out.
 */
#pragma once
// A notification daemon of our own on a private session bus, for the tests
// and the benchmark of `activityctl notify`: it owns
// org.freedesktop.Notifications, records every call it gets, and answers
// Notify and CloseNotification as it is told to: properly, with id 0, with
// an error, or never, as daemons in the wild have been seen to do.
//
// It runs sd-bus on a thread of its own; what a test asks of it (signals
// to emit, held calls to answer) is handed to that thread, and what it
// recorded is read under a lock.

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

// Each sd-bus object with one owner.
struct SdBusUnref {
    // Sends what is still queued before closing, so a last reply or signal is not lost with the
    // connection.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using SdBusPtr = std::unique_ptr<sd_bus, SdBusUnref>;
using SdBusMessagePtr = std::unique_ptr<sd_bus_message, SdBusUnref>;

class FakeNotificationDaemon {
public:
    using Clock = std::chrono::steady_clock;
    // Notify tells all four apart. For CloseNotification only never makes a difference; the other
    // values are answered normally.
    enum class Answer { normally, withIdZero, withError, never };

    // The image-data hint: (iiibiiay).
    struct Image {
        int width = 0, height = 0, rowstride = 0;
        bool hasAlpha = false;
        int bitsPerSample = 0, channels = 0;
        // A copy of the pixels, so it outlives the message it came in.
        std::vector<std::uint8_t> data;
    };

    struct Call {
        std::string member; // Notify, CloseNotification, GetCapabilities, ...
        std::uint32_t id = 0; // Notify's replaces_id, or the id CloseNotification names
        std::string appIcon, summary, body;
        std::map<std::string, std::string> hints; // strings and numbers as text; others by type
        std::optional<Image> image;
        // Set when the call is logged, after its arguments have been read.
        Clock::time_point at;
        // Stays empty for a Notify that is held or was answered with an error. Id 0 is a value
        // here, distinct from empty.
        std::optional<std::uint32_t> answered; // the id a Notify was answered with
    };

    explicit FakeNotificationDaemon(const std::string& address,
        std::vector<std::string> capabilities = {"body", "body-markup", "actions"})
        : capabilities_(std::move(capabilities))
    {
        sd_bus* bus = nullptr;
        // Each step runs only if the one before succeeded, so r ends up holding the first failure
        // as a negative errno.
        int r = sd_bus_new(&bus);
        if (r >= 0)
            r = sd_bus_set_address(bus, address.c_str());
        // Makes sd-bus introduce itself to a bus daemon on connecting; without it the connection
        // would be treated as a direct one to a peer, with no names to own.
        if (r >= 0)
            r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0)
            r = sd_bus_start(bus);
        if (r >= 0)
            r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                "org.freedesktop.Notifications", vtable, this);
        // The name comes last, so whoever sees it appear finds the object already in place. With
        // flags 0 the request fails if another connection owns the name, instead of replacing it
        // or waiting in its queue.
        if (r >= 0)
            r = sd_bus_request_name(bus, "org.freedesktop.Notifications", 0);
        // Ownership is taken before the check, so a half set up bus is released on failure too.
        bus_.reset(bus);
        if (r < 0) {
            error_ = std::strerror(-r);
            return;
        }
        thread_ = std::thread([this] { loop(); });
    }

    ~FakeNotificationDaemon()
    {
        // The loop looks at the flag once per pass and waits at most 5 ms in between, so the join
        // is short. It must finish before the members go, since the thread uses them; after a
        // failed construction there is no thread to join.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        // The held calls go before the bus (members go in reverse order).
    }

    // The thread and the registered object both hold this object's address, so it can be neither
    // copied nor moved.
    FakeNotificationDaemon(const FakeNotificationDaemon&) = delete;
    FakeNotificationDaemon& operator=(const FakeNotificationDaemon&) = delete;

    // The error is written only in the constructor, before the thread starts, so it is read
    // without the lock.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // How the next Notify calls are answered, one answer each, in order;
    // then `every`.
    void answerNotify(std::vector<Answer> next, Answer every = Answer::normally)
    {
        // Replaces whatever was left of an earlier list. For example, {withError, never} with the
        // default fails the next Notify, holds the one after, and answers the rest normally.
        std::lock_guard lock(mutex_);
        nextAnswers_.assign(next.begin(), next.end());
        everyAnswer_ = every;
    }

    // CloseNotification answered (normally) or not at all (never).
    void answerClose(Answer answer)
    {
        std::lock_guard lock(mutex_);
        closeAnswer_ = answer;
    }

    // Answers the Notify calls held so far, each with a fresh id.
    void answerHeld()
    {
        // Runs on the daemon's thread, so "so far" means the calls held when the task runs, not
        // when it was posted.
        post([this] {
            for (auto& m : held_)
                reply(m.get());
            held_.clear();
        });
    }

    void emitActionInvoked(std::uint32_t id, const std::string& key, int times = 1)
    {
        // The key is captured as a copy, because the task runs after this function may have
        // returned and the caller's string may be gone.
        post([this, id, key, times] {
            for (int i = 0; i < times; ++i)
                sd_bus_emit_signal(bus(), "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                    "ActionInvoked", "us", id, key.c_str());
        });
    }

    void emitClosed(std::uint32_t id, std::uint32_t reason)
    {
        post([this, id, reason] {
            sd_bus_emit_signal(bus(), "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                "NotificationClosed", "uu", id, reason);
        });
    }

    // The calls so far, oldest first; only those of `member` when given.
    std::vector<Call> calls(std::string_view member = {}) const
    {
        // Returns copies, so the caller can look through them while the daemon goes on logging.
        std::lock_guard lock(mutex_);
        std::vector<Call> out;
        for (const auto& c : calls_)
            if (member.empty() || c.member == member)
                out.push_back(c);
        return out;
    }

    std::size_t count(std::string_view member) const { return calls(member).size(); }

private:
    void post(std::function<void()> task)
    {
        // Tasks run in the order posted. Nothing wakes the loop for them: an idle loop picks them
        // up when its wait of up to 5 ms ends.
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }

    void loop()
    {
        while (!stop_) {
            std::deque<std::function<void()>> tasks;
            {
                // The queue is swapped out and the lock dropped before any task runs. A held reply
                // takes the same mutex, which is not recursive, so running tasks under the lock
                // would deadlock.
                std::lock_guard lock(mutex_);
                tasks.swap(tasks_);
            }
            for (auto& t : tasks)
                t();
            // Pushes out the signals and replies the tasks queued before the loop turns to
            // incoming traffic.
            if (!tasks.empty())
                sd_bus_flush(bus());
            // A positive result means something was handled and there may be more, so the loop
            // goes round without waiting. Zero means idle. A negative one, such as a lost
            // connection, ends the thread, and tasks posted later are not run.
            const int r = sd_bus_process(bus(), nullptr);
            if (r < 0)
                return;
            if (r == 0)
                sd_bus_wait(bus(), 5'000);
        }
    }

    static Call called(const char* member)
    {
        Call call;
        call.member = member;
        return call;
    }

    // Gives back the call's index in the log. The log only grows, so the index stays valid however
    // late the answer comes.
    std::size_t record(Call call)
    {
        std::lock_guard lock(mutex_);
        call.at = Clock::now();
        calls_.push_back(std::move(call));
        return calls_.size() - 1;
    }

    // Answers a held or fresh Notify with the next id, or the id it replaces.
    int reply(sd_bus_message* m, std::optional<std::uint32_t> forced = std::nullopt)
    {
        std::uint32_t id = 0;
        {
            // The id is stored before the reply is sent, so a test whose client has received the
            // reply finds it in the log.
            std::lock_guard lock(mutex_);
            auto found = callOf_.find(m);
            const std::uint32_t replaces = found != callOf_.end() ? calls_[found->second].id : 0;
            // A forced id wins even when it is 0, as the test is whether one was given. Then comes
            // a nonzero replaces_id, then the counter. Starting at 1: a new notification gets 1,
            // one replacing 1 gets 1 again, and the next new one gets 2; only new ones advance the
            // counter.
            id = forced ? *forced : replaces ? replaces : nextId_++;
            if (found != callOf_.end()) {
                calls_[found->second].answered = id;
                callOf_.erase(found);
            }
        }
        return sd_bus_reply_method_return(m, "u", id);
    }

    static void readHints(sd_bus_message* m, Call& call)
    {
        // Expects the message to stand at the hints dictionary, with the arguments before it
        // already read or skipped.
        if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0)
            return;
        // Entering returns 0 at the end of the array, which ends the loop.
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            char type = 0;
            const char* contents = nullptr;
            sd_bus_message_read(m, "s", &key);
            // The variant's type has to be known before it is entered, so it is peeked at first
            // and then chooses how the value is read.
            sd_bus_message_peek_type(m, &type, &contents);
            const std::string name = key ? key : "";
            const std::string signature = contents ? contents : "";
            sd_bus_message_enter_container(m, 'v', contents);
            if (signature == "s") {
                const char* s = nullptr;
                sd_bus_message_read(m, "s", &s);
                call.hints[name] = s ? s : "";
            } else if (signature == "i") {
                std::int32_t i = 0;
                sd_bus_message_read(m, "i", &i);
                call.hints[name] = std::to_string(i);
            } else if (signature == "y") {
                std::uint8_t y = 0;
                sd_bus_message_read(m, "y", &y);
                // The byte is written as a number, not as a character: 2 becomes "2".
                call.hints[name] = std::to_string(y);
            } else if (signature == "b") {
                // sd-bus reads a D-Bus boolean into an int, not a bool, so the variable must be
                // that wide. The same goes for alpha below.
                int b = 0;
                sd_bus_message_read(m, "b", &b);
                call.hints[name] = b ? "true" : "false";
            } else if (signature == "(iiibiiay)") {
                // Chosen by type, not by the hint's name. If several hints have this type, the
                // last one is kept as the image.
                Image image;
                int alpha = 0;
                const void* bytes = nullptr;
                std::size_t size = 0;
                sd_bus_message_enter_container(m, 'r', "iiibiiay");
                sd_bus_message_read(m, "iiibii", &image.width, &image.height, &image.rowstride, &alpha,
                    &image.bitsPerSample, &image.channels);
                // Gives a pointer into the message, not a copy, hence the assign below.
                sd_bus_message_read_array(m, 'y', &bytes, &size);
                sd_bus_message_exit_container(m);
                image.hasAlpha = alpha;
                if (bytes)
                    image.data.assign(static_cast<const std::uint8_t*>(bytes),
                        static_cast<const std::uint8_t*>(bytes) + size);
                call.image = std::move(image);
                call.hints[name] = signature;
            } else {
                // A container can be left only once its contents are consumed, so a value of
                // another type is skipped and its signature noted in its place.
                sd_bus_message_skip(m, contents);
                call.hints[name] = signature;
            }
            // Leaves the variant, then the dictionary entry, in the reverse of the order they were
            // entered.
            sd_bus_message_exit_container(m);
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
    }

    static int onNotify(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<FakeNotificationDaemon*>(userdata);
        Call call = called("Notify");
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        // sd-bus checks a call's signature against the vtable before calling the handler, so the
        // arguments are known to have these types. The strings point into the message and are
        // copied at once.
        sd_bus_message_read(m, "susss", &app, &call.id, &icon, &summary, &body);
        call.appIcon = icon ? icon : "";
        call.summary = summary ? summary : "";
        call.body = body ? body : "";
        // The actions are passed over unrecorded to get to the hints; the timeout after them is
        // left unread.
        sd_bus_message_skip(m, "as");
        readHints(m, call);
        const std::size_t index = self->record(std::move(call));
        Answer answer;
        {
            std::lock_guard lock(self->mutex_);
            // The message's address is the key. It cannot be reused by another message while the
            // entry exists, because the entry goes when the call is answered and a held call keeps
            // its message referenced.
            self->callOf_[m] = index;
            answer = self->everyAnswer_;
            if (!self->nextAnswers_.empty()) {
                answer = self->nextAnswers_.front();
                self->nextAnswers_.pop_front();
            }
        }
        switch (answer) {
        case Answer::normally:
            return self->reply(m);
        case Answer::withIdZero:
            return self->reply(m, 0);
        case Answer::withError: {
            {
                std::lock_guard lock(self->mutex_);
                // An error does not go through reply(), which would otherwise remove the entry.
                self->callOf_.erase(m);
            }
            return sd_bus_reply_method_errorf(m, "org.example.Notifications.Full", "no room for it");
        }
        case Answer::never:
            // The extra reference keeps the message alive after the handler returns, so it can
            // still be answered. Returning without a negative value tells sd-bus not to send an
            // error of its own.
            self->held_.emplace_back(sd_bus_message_ref(m));
            return 1;
        }
        return 1;
    }

    static int onClose(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<FakeNotificationDaemon*>(userdata);
        Call call = called("CloseNotification");
        sd_bus_message_read(m, "u", &call.id);
        // Logged as a copy, because the id is needed again for the signal.
        self->record(call);
        Answer answer;
        {
            std::lock_guard lock(self->mutex_);
            answer = self->closeAnswer_;
        }
        if (answer == Answer::never) {
            self->heldCloses_.emplace_back(sd_bus_message_ref(m));
            return 1;
        }
        // The signal is sent ahead of the reply on the same connection, so a client gets
        // NotificationClosed before its call returns.
        sd_bus_emit_signal(self->bus(), "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
            "NotificationClosed", "uu", call.id, std::uint32_t(3));
        return sd_bus_reply_method_return(m, "");
    }

    static int onCapabilities(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<FakeNotificationDaemon*>(userdata);
        self->record(called("GetCapabilities"));
        sd_bus_message* made = nullptr;
        int r = sd_bus_message_new_method_return(m, &made);
        // Owned before r is looked at, so each way out releases it.
        SdBusMessagePtr reply(made);
        std::vector<const char*> names;
        for (const auto& c : self->capabilities_)
            names.push_back(c.c_str());
        // The append call finds the end of the list by this null. The pointers before it refer to
        // strings that do not change after construction, so no lock is needed.
        names.push_back(nullptr);
        if (r >= 0)
            r = sd_bus_message_append_strv(reply.get(), const_cast<char**>(names.data()));
        // With no bus given, sd-bus sends on the one the message belongs to.
        if (r >= 0)
            r = sd_bus_send(nullptr, reply.get(), nullptr);
        return r;
    }

    static int onInformation(sd_bus_message* m, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return(m, "ssss", "fake", "tidewatch tests", "1", "1.2");
    }

    // sd-bus keeps a pointer to this table, so it must outlive the connection, and it hands each
    // handler the object registered with it as userdata. A signature here and the reads in its
    // handler must change together.
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetCapabilities", "", "as", onCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("CloseNotification", "u", "", onClose, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetServerInformation", "", "ssss", onInformation, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
        SD_BUS_SIGNAL("ActionInvoked", "us", 0),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus() const { return bus_.get(); }

    std::vector<std::string> capabilities_;
    SdBusPtr bus_;
    std::string error_;
    std::thread thread_;
    std::atomic<bool> stop_ = false;

    mutable std::mutex mutex_; // guards what follows
    std::vector<Call> calls_;
    std::map<sd_bus_message*, std::size_t> callOf_; // an unanswered Notify's call
    std::deque<Answer> nextAnswers_;
    Answer everyAnswer_ = Answer::normally;
    Answer closeAnswer_ = Answer::normally;
    std::uint32_t nextId_ = 1;
    std::deque<std::function<void()>> tasks_;

    // Only the daemon's thread touches these.
    std::vector<SdBusMessagePtr> held_;
    // Not touched by answerHeld: these calls stay unanswered until the daemon is destroyed.
    std::vector<SdBusMessagePtr> heldCloses_;
};

} // namespace test_support
