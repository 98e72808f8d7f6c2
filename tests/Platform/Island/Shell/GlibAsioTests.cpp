// GLib's main context driven from Asio's loop on one thread: GLib's
// descriptors, timeouts and idle sources run while io_context::run runs,
// work posted from an Asio handler runs inside GLib's dispatch, a source
// added from another thread wakes the loop by itself, and an idle loop does not iterate.

#include "Island/GlibAsio.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <glib-unix.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using platform::island::GlibAsio;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// A GLib context of the test's own, so that nothing else in the process
// (GIO's workers, say) puts sources on it.
class GlibAsioTest : public ::testing::Test {
protected:
    GlibAsioTest()
        : context(g_main_context_new())
    {
    }
    ~GlibAsioTest() override { g_main_context_unref(context); }

    // Runs the loop until `done`, or fails after a generous bound.
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s)
    {
        auto guard = asio::make_work_guard(io);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            io.run_one_for(50ms);
        return done();
    }

    guint attach(GSource* source, GSourceFunc callback, gpointer data)
    {
        g_source_set_callback(source, callback, data, nullptr);
        const guint id = g_source_attach(source, context);
        g_source_unref(source);
        return id;
    }

    GMainContext* context;
    asio::io_context io;
};

gboolean countCall(gpointer data)
{
    ++*static_cast<int*>(data);
    return G_SOURCE_REMOVE;
}

TEST_F(GlibAsioTest, GlibTimeoutsAndAsioTimersRunTogetherOnTheLoopThread)
{
    GlibAsio glib(io, context);
    int glibCalls = 0;
    bool asioFired = false;
    attach(g_timeout_source_new(30), countCall, &glibCalls);
    asio::steady_timer timer(io, 10ms);
    timer.async_wait([&](auto) { asioFired = true; });
    EXPECT_TRUE(runUntil([&] { return glibCalls == 1 && asioFired; }));
}

struct PipeWatch {
    int fds[2] {-1, -1};
    int reads = 0;
    std::thread::id readOn;
    PipeWatch() { EXPECT_EQ(::pipe(fds), 0); }
    ~PipeWatch()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    static gboolean readable(gint fd, GIOCondition, gpointer data)
    {
        auto* self = static_cast<PipeWatch*>(data);
        char buffer[64];
        if (::read(fd, buffer, sizeof buffer) > 0)
            ++self->reads;
        self->readOn = std::this_thread::get_id();
        return G_SOURCE_CONTINUE;
    }
};

TEST_F(GlibAsioTest, GlibDescriptorWatchesWakeTheLoopOnItsOwnThread)
{
    GlibAsio glib(io, context);
    PipeWatch pipe;
    GSource* source = g_unix_fd_source_new(pipe.fds[0], G_IO_IN);
    g_source_set_callback(source, G_SOURCE_FUNC(&PipeWatch::readable), &pipe, nullptr);
    g_source_attach(source, context);

    // Written from an Asio handler, then from another thread while the loop sleeps.
    asio::post(io, [&] { ASSERT_EQ(::write(pipe.fds[1], "a", 1), 1); });
    ASSERT_TRUE(runUntil([&] { return pipe.reads == 1; }));
    std::thread writer([&] {
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(::write(pipe.fds[1], "b", 1), 1);
    });
    EXPECT_TRUE(runUntil([&] { return pipe.reads == 2; }));
    writer.join();
    EXPECT_EQ(pipe.readOn, std::this_thread::get_id());
    g_source_destroy(source);
    g_source_unref(source);
}

TEST_F(GlibAsioTest, WorkPostedByAnAsioHandlerRunsInsideGlibsDispatch)
{
    GlibAsio glib(io, context);
    int depth = 0;
    // Posted once the loop has settled into its wait: GLib must be woken.
    asio::steady_timer later(io, 50ms);
    later.async_wait([&](auto) { glib.post([&] { depth = g_main_depth(); }); });
    ASSERT_TRUE(runUntil([&] { return depth != 0; }));
    EXPECT_EQ(depth, 1) << "GTK's calls must run where GLib dispatches, not in the middle of its wait";
}

TEST_F(GlibAsioTest, ASourceAddedFromAnotherThreadWakesTheLoopByItself)
{
    GlibAsio glib(io, context);
    int calls = 0;
    // Once the loop owns the context, GLib itself signals its wake-up
    // descriptor for a source attached from elsewhere.
    asio::steady_timer later(io, 50ms);
    std::thread adder;
    later.async_wait([&](auto) { adder = std::thread([&] { attach(g_idle_source_new(), countCall, &calls); }); });
    EXPECT_TRUE(runUntil([&] { return calls == 1; }));
    adder.join();
}

TEST_F(GlibAsioTest, AnIdleLoopDoesNotIterate)
{
    GlibAsio glib(io, context);
    // A repeating GLib timeout that is removed: afterwards nothing is due.
    int calls = 0;
    attach(g_timeout_source_new(5), countCall, &calls);
    ASSERT_TRUE(runUntil([&] { return calls == 1; }));
    const auto before = glib.dispatches();
    auto guard = asio::make_work_guard(io);
    io.run_for(300ms);
    EXPECT_LE(glib.dispatches(), before + 1) << "GLib was iterated while nothing was due";
}

TEST_F(GlibAsioTest, StoppedItLeavesGlibsSourcesUntouched)
{
    GlibAsio glib(io, context);
    int calls = 0;
    glib.stop();
    attach(g_idle_source_new(), countCall, &calls);
    glib.post([&] { ++calls; });
    auto guard = asio::make_work_guard(io);
    io.run_for(100ms);
    EXPECT_EQ(calls, 0);
    // The context is free again for whoever drives it next.
    bool acquired = false;
    std::thread other([&] {
        acquired = g_main_context_acquire(context);
        if (acquired)
            g_main_context_release(context);
    });
    other.join();
    EXPECT_TRUE(acquired);
}

} // namespace
