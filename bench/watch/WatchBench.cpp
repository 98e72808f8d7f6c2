// The store watch's costs, on the real store in a tmpfs runtime folder:
//
// - a commit by another process -> the watch's callback in this one, against
//   the floor of the same kind of commit seen by a bare inotify watch on the
//   store's folder (the first write of the commit, nothing read);
// - idle: the CPU time and the callbacks of a watch over a stretch with no
//   commits and no dates.
//
//   bench_watch [--short] [--commits N] [--idle SECONDS]
//
// The other process is this program again (`--committer FOLDER`): for each
// byte on its standard input it notes the monotonic time, commits one change
// (the user's switch) and writes that time on its standard output.

#include "ActivityKit/StoreWatch.h"
#include "bench/Figures.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::int64_t monotonicNs()
{
    timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

double threadCpuMs()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

int committer(const char* folder)
{
    platform::ActivityStore store(folder);
    bool on = true;
    for (char c; ::read(0, &c, 1) == 1;) {
        const std::int64_t start = monotonicNs();
        on = !on;
        store.setEnabled(on);
        if (::write(1, &start, sizeof start) != sizeof start)
            return 1;
    }
    return 0;
}

bool isTmpfs(const fs::path& path)
{
    struct statfs st { };
    return ::statfs(path.c_str(), &st) == 0 && st.f_type == TMPFS_MAGIC;
}

// Where users have the store: the runtime folder, when it is a tmpfs.
fs::path runtimeFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && isTmpfs(runtime))
        return runtime;
    return "/dev/shm";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--committer") == 0)
        return committer(argv[2]);
    int commits = 500;
    int idleSeconds = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--commits" && i + 1 < argc)
            commits = std::max(1, std::atoi(argv[++i]));
        else if (a == "--idle" && i + 1 < argc)
            idleSeconds = std::max(1, std::atoi(argv[++i]));
    }

    std::string pattern = (runtimeFolder() / "bench-watch-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("bench_watch: mkdtemp");
        return 1;
    }
    const fs::path runtime = pattern;
    const fs::path folder = runtime / "live-activities";

    boost::asio::io_context io;
    int calls = 0;
    std::int64_t calledAt = 0;
    auto made = platform::StoreWatch::make(
        io.get_executor(),
        [&] {
            calledAt = monotonicNs();
            ++calls;
        },
        folder);
    if (!made) {
        std::fprintf(stderr, "bench_watch: %s\n", made.error().description.c_str());
        fs::remove_all(runtime);
        return 1;
    }
    auto watch = std::move(made).value();

    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::string self = fs::read_symlink("/proc/self/exe").string(), flag = "--committer",
                where = folder.string();
    char* childArgs[] = {self.data(), flag.data(), where.data(), nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, self.c_str(), &actions, nullptr, childArgs, environ) != 0) {
        std::fprintf(stderr, "bench_watch: cannot start the committer\n");
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);

    auto fail = [&](const char* why) {
        std::fprintf(stderr, "bench_watch: %s\n", why);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        fs::remove_all(runtime);
        return 1;
    };
    // One commit by the other process; the monotonic time at which it began.
    auto commit = [&]() -> std::int64_t {
        if (::write(toChild[1], "c", 1) != 1)
            return -1;
        std::int64_t start = 0;
        if (::read(fromChild[0], &start, sizeof start) != sizeof start)
            return -1;
        return start;
    };
    auto runUntilCalled = [&](int count) {
        auto guard = boost::asio::make_work_guard(io);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (calls < count && Clock::now() < deadline)
            io.run_one_for(std::chrono::milliseconds(100));
        return calls >= count;
    };

    const int floorWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (floorWatch < 0 || ::inotify_add_watch(floorWatch, folder.c_str(), IN_MODIFY) < 0)
        return fail("no inotify watch");
    auto drainFloor = [&] {
        alignas(inotify_event) char buffer[4096];
        bool any = false;
        while (::read(floorWatch, buffer, sizeof buffer) > 0)
            any = true;
        return any;
    };

    std::vector<double> floorMs, watchMs;
    for (int i = 0; i < commits + 20; ++i) { // the first 20 warm up
        // Floor: the first file event of the commit.
        drainFloor();
        pollfd ready {floorWatch, POLLIN, 0};
        if (::write(toChild[1], "c", 1) != 1)
            return fail("the committer went away");
        ::poll(&ready, 1, 10000);
        const std::int64_t seen = monotonicNs();
        drainFloor();
        std::int64_t start = 0;
        if (::read(fromChild[0], &start, sizeof start) != sizeof start)
            return fail("the committer went away");
        // The watch catches up with that commit before its own round.
        if (!runUntilCalled(calls + 1))
            return fail("a commit did not reach the watch within 10 s");

        const int before = calls;
        const std::int64_t begun = commit();
        if (begun < 0)
            return fail("the committer went away");
        if (!runUntilCalled(before + 1))
            return fail("a commit did not reach the watch within 10 s");
        if (i >= 20) {
            floorMs.push_back(double(seen - start) / 1e6);
            watchMs.push_back(double(calledAt - begun) / 1e6);
        }
    }
    ::close(toChild[1]);
    ::waitpid(child, nullptr, 0);
    ::close(fromChild[0]);
    ::close(floorWatch);

    const auto w = figures(watchMs), f = figures(floorMs);
    const char* fsName = isTmpfs(runtime) ? "tmpfs" : "not tmpfs";
    std::printf("store watch, %d commits by another process -> callback: p50 %.3f ms, p99 %.3f ms, max %.3f "
                "ms (%s)\n",
        commits, w.p50, w.p99, w.max, fsName);
    std::printf(
        "floor, the first file event of the same kind of commit:   p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
        f.p50, f.p99, f.max);
    std::printf("goal: commit -> watch callback p50 under 1 ms: %.3f ms, %.1fx the inotify floor: %s\n",
        w.p50, f.p50 > 0 ? w.p50 / f.p50 : 0.0, w.p50 < 1.0 ? "ok" : "short");

    // Idle: nothing commits and no activity has a date, so nothing may run.
    const int idleCalls = calls;
    const double cpuBefore = threadCpuMs();
    io.restart();
    {
        auto guard = boost::asio::make_work_guard(io);
        io.run_for(std::chrono::seconds(idleSeconds));
    }
    const double cpuIdle = threadCpuMs() - cpuBefore;
    // The reference: the same stretch on a loop without a watch.
    boost::asio::io_context empty;
    const double emptyBefore = threadCpuMs();
    {
        auto guard = boost::asio::make_work_guard(empty);
        empty.run_for(std::chrono::seconds(idleSeconds));
    }
    const double cpuEmpty = threadCpuMs() - emptyBefore;
    std::printf(
        "goal: an idle watch does no work: %d s, %d callbacks, CPU %.3f ms (an empty loop: %.3f ms): %s\n",
        idleSeconds, calls - idleCalls, cpuIdle, cpuEmpty,
        calls == idleCalls && cpuIdle < cpuEmpty + 1.0 ? "ok" : "short");

    watch.reset();
    fs::remove_all(runtime);
    return 0;
}
