#pragma once
// GLib's main loop and Asio's io_context on one thread, neither polling.
//
// The island needs both: GTK draws and takes input through a GLib main
// context, while the store watch, the signals and our timers are Asio's.
// Asio's loop is the one that runs (`io_context::run`); this class drives
// GLib's context from inside it, one iteration at a time, the way GLib lets
// a foreign loop drive it: `prepare` and `query` say which descriptors GLib
// waits on and for how long, Asio waits on exactly those (and a timer for the
// timeout) together with its own work, and when one is ready `check` and
// `dispatch` run GLib's handlers. Between events the thread sleeps in Asio's
// one epoll_wait; nothing wakes it on a schedule.
//
// GTK is only touched from GLib's dispatch: a handler of Asio's with work
// for GTK (the store changed, a signal came) hands it over with `post`. In
// the wait between GLib's `prepare` and its `check`, GDK's Wayland source
// has announced that it will read the display's socket, and a GTK call that
// waits for the compositor then (a surface mapped, a round trip) would wait
// for that read: for itself. Posted work runs from an idle source once the
// iteration is complete, where GTK is in the state it expects.
//
// Why this way round, not a GLib source on Asio's descriptor: Asio keeps its
// epoll descriptor to itself, and the other alternative, Asio run for a
// moment from a GLib timeout, is a polling loop (it wakes whether or not
// anything happened, and delays every store change by up to its period).

#include <boost/asio/io_context.hpp>

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::island {

class GlibAsio {
public:
    // Drives `context` (GLib's default context when null) from `io`, from the
    // next turn of `io` on, until `stop` or destruction.
    explicit GlibAsio(boost::asio::io_context& io, GMainContext* context = nullptr);
    ~GlibAsio();
    GlibAsio(const GlibAsio&) = delete;
    GlibAsio& operator=(const GlibAsio&) = delete;

    // Runs `work` from GLib's dispatch on this thread, soon (GLib is woken
    // for it); never after `stop`.
    void post(std::function<void()> work);

    // No more GLib iterations; the waits in progress are cancelled.
    void stop();

    // How many times GLib's handlers were dispatched (benchmarks, tests).
    std::uint64_t dispatches() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace platform::island
