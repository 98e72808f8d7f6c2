#pragma once
// What the end-to-end benchmarks of a state file share: replacing the file
// as an application does (write beside it, rename over it), the floor of
// that rename (the moment a bare inotify watch on its folder sees it), and
// the CPU time another process has used.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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
    }
    ~RenameFloor()
    {
        if (watcher_ >= 0)
            ::close(watcher_);
    }
    RenameFloor(const RenameFloor&) = delete;
    RenameFloor& operator=(const RenameFloor&) = delete;

    bool ok() const { return watcher_ >= 0; }

    struct Times {
        Clock::time_point renamed; // just before rename()
        Clock::time_point seen; // when the watch saw it
    };

    // Writes `text` to a temporary file beside `file` and renames it over `file`.
    Times replace(const std::filesystem::path& file, const std::string& text)
    {
        const std::filesystem::path temporary = file.parent_path() / ".state.tmp";
        std::ofstream(temporary, std::ios::binary) << text;
        drain();
        Times t;
        t.renamed = Clock::now();
        ::rename(temporary.c_str(), file.c_str());
        pollfd ready {watcher_, POLLIN, 0};
        while (!drain())
            ::poll(&ready, 1, 1000);
        t.seen = Clock::now();
        return t;
    }

private:
    // True when a rename into the folder was read.
    bool drain()
    {
        alignas(inotify_event) char buffer[4096];
        bool movedTo = false;
        for (ssize_t n; (n = ::read(watcher_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                movedTo = movedTo || (event.mask & IN_MOVED_TO);
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        return movedTo;
    }

    int watcher_;
};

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
