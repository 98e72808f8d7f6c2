#pragma once
// What the end-to-end benchmarks of a state file share: replacing the file
// as an application does (write beside it, rename over it), the floor of
// that rename, and the CPU time another process has used.
//
// The floor is a bare watcher: a process of its own that does nothing but
// sleep in a blocking read of an inotify watch on the folder, as the helper
// sleeps, and notes the moment it wakes with the rename in hand. Its wake-up
// is the part of the path that no work of ours can remove. The same rename
// is also seen by a watch in this process, read right after rename()
// returns: the cost of the system calls alone, with no process woken,
// printed for comparison.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

// One turn of a spinning wait. The processes that a benchmark waits for
// (the helper, the bare watcher) are often woken onto the CPU of the process
// that woke them, this one: a plain spin would keep them queued behind it
// until the scheduler took it off, a few milliseconds later, and measure
// that. Yielding lets them run at once, while this process stays ready to
// see what they did without a wake-up of its own.
inline void giveWay()
{
    ::sched_yield();
}

class RenameFloor {
public:
    using Clock = std::chrono::steady_clock;

    explicit RenameFloor(const std::filesystem::path& folder)
        : watcher_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (watcher_ >= 0 && ::inotify_add_watch(watcher_, folder.c_str(), IN_MOVED_TO) < 0) {
            ::close(watcher_);
            watcher_ = -1;
        }
        if (watcher_ >= 0)
            startSleeper(folder);
    }
    ~RenameFloor()
    {
        if (watcher_ >= 0)
            ::close(watcher_);
        if (sleeper_ > 0) {
            ::kill(sleeper_, SIGKILL);
            ::waitpid(sleeper_, nullptr, 0);
        }
        if (shared_)
            ::munmap(shared_, sizeof(Shared));
    }
    RenameFloor(const RenameFloor&) = delete;
    RenameFloor& operator=(const RenameFloor&) = delete;

    bool ok() const { return watcher_ >= 0 && sleeper_ > 0; }

    struct Times {
        Clock::time_point renamed; // just before rename()
        Clock::time_point seen; // when the sleeping watcher woke with it
        Clock::time_point queued; // when the watch in this process read it
    };

    // Writes `text` to a temporary file beside `file` and renames it over
    // `file`; returns once both watchers have seen it.
    Times replace(const std::filesystem::path& file, const std::string& text)
    {
        const std::filesystem::path temporary = file.parent_path() / ".state.tmp";
        std::ofstream(temporary, std::ios::binary) << text;
        drain();
        const auto wakes = shared_->wakes.load();
        Times t;
        t.renamed = Clock::now();
        ::rename(temporary.c_str(), file.c_str());
        pollfd ready {watcher_, POLLIN, 0};
        while (!drain())
            ::poll(&ready, 1, 1000);
        t.queued = Clock::now();
        // Spun on rather than slept on, so that this process's own wake-up
        // adds nothing; the watcher is asleep while the helper works.
        for (const auto giveUp = t.queued + std::chrono::seconds(5);
             shared_->wakes.load() == wakes && Clock::now() < giveUp;)
            giveWay();
        t.seen = Clock::time_point(std::chrono::nanoseconds(shared_->wokeAt.load()));
        if (t.seen < t.renamed)
            t.seen = t.queued; // the watcher is gone; say no more than we know
        return t;
    }

private:
    struct Shared {
        std::atomic<std::int64_t> wokeAt {0}; // steady clock, ns
        std::atomic<std::uint64_t> wakes {0};
    };

    void startSleeper(const std::filesystem::path& folder)
    {
        void* memory =
            ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return;
        shared_ = new (memory) Shared;
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        const pid_t parent = ::getpid();
        sleeper_ = ::fork();
        if (sleeper_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(0);
            const int fd = ::inotify_init1(IN_CLOEXEC); // blocking: it sleeps in read()
            if (fd < 0 || ::inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO) < 0)
                ::_exit(1);
            [[maybe_unused]] auto said = ::write(ready[1], "r", 1);
            alignas(inotify_event) char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                timespec now {};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                if (n > 0 && movedTo(buffer, n)) {
                    shared_->wokeAt.store(std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
                    shared_->wakes.fetch_add(1);
                }
            }
        }
        ::close(ready[1]);
        char byte = 0;
        if (sleeper_ < 0 || ::read(ready[0], &byte, 1) != 1) {
            if (sleeper_ > 0)
                ::waitpid(sleeper_, nullptr, 0);
            sleeper_ = -1;
        }
        ::close(ready[0]);
    }

    static bool movedTo(const char* buffer, ssize_t n)
    {
        bool found = false;
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            found = found || (event.mask & IN_MOVED_TO);
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
        return found;
    }

    // True when a rename into the folder was read.
    bool drain()
    {
        alignas(inotify_event) char buffer[4096];
        bool found = false;
        for (ssize_t n; (n = ::read(watcher_, buffer, sizeof buffer)) > 0;)
            found = movedTo(buffer, n) || found;
        return found;
    }

    int watcher_;
    pid_t sleeper_ = -1;
    Shared* shared_ = nullptr;
};

// Waits between two changes by spinning, not sleeping: a benchmark that
// sleeps between changes measures its own wake-up from sleep in the next
// rename.
inline void spinFor(std::chrono::steady_clock::duration gap)
{
    for (const auto until = std::chrono::steady_clock::now() + gap; std::chrono::steady_clock::now() < until;)
        giveWay();
}

// CPU time a process has spent running, in milliseconds, from the
// scheduler's nanosecond count (the tick counts of /proc/PID/stat are 10 ms
// coarse, too coarse for an idle process).
inline double cpuMilliseconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long runNs = 0;
    if (!(in >> runNs))
        return -1;
    return static_cast<double>(runNs) / 1e6;
}
