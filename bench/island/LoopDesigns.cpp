// Why the island's GLib and Asio loops meet the way they do: the time from an
// event on Asio's side (a descriptor becoming readable, as the store watch's
// inotify descriptor does) to work running on GLib's side (where GTK may be
// called), and how often each design wakes while nothing happens, for three
// designs measured in the same run:
// - one thread, Asio's loop driving GLib's context (Island/GlibAsio.h, the
//   island's design);
// - one thread, GLib's loop running Asio's ready handlers from a 16 ms
//   timeout (the simple way round, a polling loop);
// - two threads, GLib's loop on one and Asio's on the other, the work handed
//   across with g_main_context_invoke.

#include "Island/GlibAsio.h"
#include "bench/Figures.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <glib.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

double msSince(std::int64_t ns)
{
    return double(Clock::now().time_since_epoch().count() - ns) / 1e6;
}

struct Outcome {
    Figures hop;
    double idleWakesPerSecond = 0;
};

// Writes one byte into `fd` every few milliseconds from another thread,
// `count` times, each time noting the moment; `done` says the far side saw it.
void drive(int fd, int count, std::atomic<std::int64_t>& writtenAt, std::atomic<int>& seen)
{
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        writtenAt = Clock::now().time_since_epoch().count();
        (void)!::write(fd, "x", 1);
        for (const auto giveUp = Clock::now() + std::chrono::seconds(2); seen.load() <= i && Clock::now() < giveUp;)
            std::this_thread::yield();
    }
}

// The Asio side's reaction to the descriptor: read it, hand `work` over.
void readAndHand(asio::posix::stream_descriptor& d, const std::function<void()>& hand)
{
    d.async_wait(asio::posix::stream_descriptor::wait_read, [&d, hand](const boost::system::error_code& ec) {
        if (ec)
            return;
        char c;
        (void)!::read(d.native_handle(), &c, 1);
        hand();
        readAndHand(d, hand);
    });
}

Outcome oneThreadAsioDrivesGlib(int count)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    GMainContext* context = g_main_context_new();
    std::vector<double> hops;
    std::atomic<std::int64_t> writtenAt {0};
    std::atomic<int> seen {0};
    Outcome out;
    {
        asio::io_context io(1);
        platform::island::GlibAsio glib(io, context);
        asio::posix::stream_descriptor d(io, fds[0]);
        readAndHand(d, [&] {
            glib.post([&] {
                hops.push_back(msSince(writtenAt));
                ++seen;
            });
        });
        auto guard = asio::make_work_guard(io);
        std::thread writer([&] { drive(fds[1], count, writtenAt, seen); });
        while (seen < count && io.run_one_for(std::chrono::seconds(2)))
            ;
        writer.join();
        // Idle: how often GLib's side runs at all while nothing happens.
        const auto before = glib.dispatches();
        io.run_for(std::chrono::seconds(1));
        out.idleWakesPerSecond = double(glib.dispatches() - before);
        d.release();
    }
    g_main_context_unref(context);
    ::close(fds[0]);
    ::close(fds[1]);
    out.hop = figures(hops.empty() ? std::vector<double> {0} : hops);
    return out;
}

Outcome oneThreadGlibPollsAsio(int count)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    std::vector<double> hops;
    std::atomic<std::int64_t> writtenAt {0};
    std::atomic<int> seen {0};
    int polls = 0;
    asio::io_context io(1);
    asio::posix::stream_descriptor d(io, fds[0]);
    readAndHand(d, [&] {
        hops.push_back(msSince(writtenAt));
        ++seen;
    });
    struct Poller {
        asio::io_context* io;
        int* polls;
    } poller {&io, &polls};
    GSource* timeout = g_timeout_source_new(16);
    g_source_set_callback(
        timeout,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Poller*>(data);
            ++*p->polls;
            p->io->poll();
            p->io->restart();
            return G_SOURCE_CONTINUE;
        },
        &poller, nullptr);
    g_source_attach(timeout, context);
    std::thread writer([&] { drive(fds[1], count, writtenAt, seen); });
    while (seen < count)
        g_main_context_iteration(context, TRUE);
    writer.join();
    const int before = polls;
    for (const auto until = Clock::now() + std::chrono::seconds(1); Clock::now() < until;)
        g_main_context_iteration(context, TRUE);
    Outcome out;
    out.idleWakesPerSecond = double(polls - before);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    d.release();
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    ::close(fds[0]);
    ::close(fds[1]);
    out.hop = figures(hops.empty() ? std::vector<double> {0} : hops);
    return out;
}

Outcome twoThreads(int count)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    GMainContext* context = g_main_context_new();
    std::vector<double> hops;
    std::atomic<std::int64_t> writtenAt {0};
    std::atomic<int> seen {0};
    std::atomic<bool> quit {false};
    std::atomic<int> glibIterations {0};
    // GLib's thread, as a GTK program's main thread.
    std::thread glibThread([&] {
        g_main_context_acquire(context);
        while (!quit) {
            g_main_context_iteration(context, TRUE);
            ++glibIterations;
        }
        g_main_context_release(context);
    });
    struct Hand {
        std::vector<double>* hops;
        std::atomic<std::int64_t>* writtenAt;
        std::atomic<int>* seen;
    } hand {&hops, &writtenAt, &seen};
    asio::io_context io(1);
    asio::posix::stream_descriptor d(io, fds[0]);
    readAndHand(d, [&] {
        g_main_context_invoke(
            context,
            [](gpointer data) -> gboolean {
                auto* h = static_cast<Hand*>(data);
                h->hops->push_back(msSince(*h->writtenAt));
                ++*h->seen;
                return G_SOURCE_REMOVE;
            },
            &hand);
    });
    auto guard = asio::make_work_guard(io);
    std::thread asioThread([&] { io.run(); });
    std::thread writer([&] { drive(fds[1], count, writtenAt, seen); });
    writer.join();
    const int before = glibIterations;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Outcome out;
    out.idleWakesPerSecond = double(glibIterations - before);
    guard.reset();
    asio::post(io, [&] { d.release(); });
    asioThread.join();
    quit = true;
    g_main_context_wakeup(context);
    glibThread.join();
    g_main_context_unref(context);
    ::close(fds[0]);
    ::close(fds[1]);
    out.hop = figures(hops.empty() ? std::vector<double> {0} : hops);
    return out;
}

} // namespace

// Prints the three designs' figures and the goal line of the chosen one.
void compareLoopDesigns(int count)
{
    const Outcome one = oneThreadAsioDrivesGlib(count);
    const Outcome polled = oneThreadGlibPollsAsio(count);
    const Outcome two = twoThreads(count);
    std::printf("loops, %d events: an Asio descriptor's event -> work on GLib's side, p50 / p99, and wake-ups a "
                "second while idle\n",
        count);
    std::printf("  one thread, Asio drives GLib (the island): %.3f / %.3f ms, %.0f idle wake-ups a second\n",
        one.hop.p50, one.hop.p99, one.idleWakesPerSecond);
    std::printf("  one thread, GLib polls Asio every 16 ms:   %.3f / %.3f ms, %.0f idle wake-ups a second\n",
        polled.hop.p50, polled.hop.p99, polled.idleWakesPerSecond);
    std::printf("  two threads, handed across:                %.3f / %.3f ms, %.0f idle wake-ups a second\n",
        two.hop.p50, two.hop.p99, two.idleWakesPerSecond);
    const double ratio = two.hop.p50 > 0 ? one.hop.p50 / two.hop.p50 : 0;
    std::printf("%-4s  %-52s %9.3f %-4s ref %-34s %9.3f  %6.2fx (<= %.3gx)  %s\n", "goal",
        "loops: event -> GLib side, one thread, p50", one.hop.p50, "ms", "two threads, p50", two.hop.p50, ratio,
        2.0, ratio <= 2.0 && one.idleWakesPerSecond == 0 ? "ok" : "short");
}
