#include "Island/GlibAsio.h"

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

namespace platform::island {

namespace asio = boost::asio;

struct GlibAsio::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::io_context& io, GMainContext* context)
        : io(io)
        , context(context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default()))
        , timer(io)
    {
    }

    ~Impl()
    {
        endWait();
        if (owned)
            g_main_context_release(context);
        g_main_context_unref(context);
    }

    // The next iteration, from Asio's queue, so that Asio's own handlers
    // take turns with GLib's while both have work.
    void schedule()
    {
        if (scheduled || stopped)
            return;
        scheduled = true;
        asio::post(io, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->scheduled = false;
                self->iterate();
            }
        });
    }

    void iterate()
    {
        if (stopped)
            return;
        endWait();
        if (!owned) {
            // Held for as long as we drive it: then another thread that adds
            // a source wakes our wait through GLib's own wake-up descriptor.
            if (!g_main_context_acquire(context))
                return; // another thread runs this context; it is not ours to drive
            owned = true;
        }
        g_main_context_prepare(context, &maxPriority);
        gint timeout = -1;
        int n = 0;
        for (;;) {
            n = g_main_context_query(context, maxPriority, &timeout, fds.data(), gint(fds.size()));
            if (n <= int(fds.size()))
                break;
            fds.resize(std::size_t(n));
        }
        fdCount = n;
        // What is ready already never waits (a descriptor that GLib left
        // unread would give Asio's edge-triggered watch no new edge).
        if (timeout == 0 || g_poll(fds.data(), guint(fdCount), 0) > 0) {
            dispatch();
            schedule();
            return;
        }
        wait(timeout);
    }

    void wait(gint timeout)
    {
        const std::uint64_t cycle = ++generation;
        auto woke = [weak = weak_from_this(), cycle](const boost::system::error_code&) {
            auto self = weak.lock();
            if (!self || self->stopped || cycle != self->generation || !self->waiting)
                return; // a wait given up already
            // GLib's handlers may close a descriptor: Asio lets go of them first.
            self->endWait();
            // Which descriptors are ready, as GLib's check reads them.
            g_poll(self->fds.data(), guint(self->fdCount), 0);
            self->dispatch();
            self->schedule();
        };
        // One Asio descriptor a file descriptor, whatever GLib asks of it.
        std::vector<std::pair<int, gushort>> wanted;
        for (int i = 0; i < fdCount; ++i) {
            auto it = std::find_if(
                wanted.begin(), wanted.end(), [&](auto& w) { return w.first == fds[std::size_t(i)].fd; });
            if (it == wanted.end())
                wanted.emplace_back(fds[std::size_t(i)].fd, fds[std::size_t(i)].events);
            else
                it->second |= fds[std::size_t(i)].events;
        }
        for (auto [fd, events] : wanted) {
            boost::system::error_code ec;
            auto& d = descriptors.emplace_back(std::make_unique<asio::posix::stream_descriptor>(io));
            d->assign(fd, ec);
            if (ec) {
                // Not watchable (a regular file, say): GLib would find it
                // ready at once, and so do we.
                descriptors.pop_back();
                asio::post(io, [woke] { woke({}); });
                continue;
            }
            if (events & (G_IO_IN | G_IO_HUP | G_IO_ERR))
                d->async_wait(asio::posix::stream_descriptor::wait_read, woke);
            if (events & G_IO_OUT)
                d->async_wait(asio::posix::stream_descriptor::wait_write, woke);
            if (events & G_IO_PRI)
                d->async_wait(asio::posix::stream_descriptor::wait_error, woke);
        }
        if (timeout > 0) {
            timer.expires_after(std::chrono::milliseconds(timeout));
            timer.async_wait([woke](const boost::system::error_code& ec) {
                if (ec != asio::error::operation_aborted)
                    woke(ec);
            });
        }
        waiting = true;
    }

    void dispatch()
    {
        if (g_main_context_check(context, maxPriority, fds.data(), fdCount))
            g_main_context_dispatch(context);
        ++dispatches;
    }

    // The descriptors go back to GLib as they were: released, never closed.
    void endWait()
    {
        waiting = false;
        ++generation;
        timer.cancel();
        for (auto& d : descriptors) {
            d->cancel();
            d->release();
        }
        descriptors.clear();
    }

    asio::io_context& io;
    GMainContext* context;
    asio::steady_timer timer;
    std::vector<GPollFD> fds = std::vector<GPollFD>(8);
    int fdCount = 0;
    gint maxPriority = 0;
    std::vector<std::unique_ptr<asio::posix::stream_descriptor>> descriptors;
    std::uint64_t generation = 0;
    std::uint64_t dispatches = 0;
    bool owned = false;
    bool waiting = false;
    bool scheduled = false;
    bool stopped = false;
};

GlibAsio::GlibAsio(asio::io_context& io, GMainContext* context)
    : impl_(std::make_shared<Impl>(io, context))
{
    impl_->schedule();
}

GlibAsio::~GlibAsio()
{
    stop();
}

void GlibAsio::post(std::function<void()> work)
{
    struct Posted {
        std::weak_ptr<Impl> impl;
        std::function<void()> work;
    };
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* posted = static_cast<Posted*>(data);
            if (auto impl = posted->impl.lock(); impl && !impl->stopped)
                posted->work();
            return G_SOURCE_REMOVE;
        },
        new Posted {impl_, std::move(work)}, [](gpointer data) { delete static_cast<Posted*>(data); });
    g_source_attach(source, impl_->context);
    g_source_unref(source);
    // Attached on the thread that owns the context, the source wakes nothing
    // by itself: the wait in progress is told.
    g_main_context_wakeup(impl_->context);
}

void GlibAsio::stop()
{
    impl_->stopped = true;
    impl_->endWait();
    if (impl_->owned) {
        g_main_context_release(impl_->context);
        impl_->owned = false;
    }
}

std::uint64_t GlibAsio::dispatches() const
{
    return impl_->dispatches;
}

} // namespace platform::island
