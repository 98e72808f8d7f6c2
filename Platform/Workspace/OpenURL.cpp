#include "Workspace/OpenURL.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// Collects the exits of every opener this process started, on one thread
// for all of them: each child is watched through a pidfd, and an eventfd
// wakes the thread when a new one joins. A burst of opens costs no thread
// per child, and no child outlives its exit as a zombie.
class Reaper {
public:
    static Reaper& shared()
    {
        static Reaper* reaper = new Reaper; // never destroyed: children may end after main returns
        return *reaper;
    }

    void watch(pid_t pid)
    {
        int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0 || wake_ < 0) {
            // No pidfds here: wait for this one child on a thread of its own.
            if (pidfd >= 0)
                ::close(pidfd);
            std::thread([pid] { reap(pid); }).detach();
            return;
        }
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        {
            std::lock_guard lock(mutex_);
            added_.push_back({pidfd, pid});
        }
        std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

private:
    struct Child {
        int pidfd;
        pid_t pid;
    };

    Reaper()
        : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (wake_ >= 0)
            std::thread([this] { run(); }).detach();
    }

    static void reap(pid_t pid)
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    }

    void run()
    {
        std::vector<Child> children;
        for (;;) {
            std::vector<pollfd> fds {{wake_, POLLIN, 0}};
            for (const auto& c : children)
                fds.push_back({c.pidfd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue; // EINTR; nothing else can fail with these descriptors
            for (std::size_t i = fds.size(); i-- > 1;) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                reap(children[i - 1].pid);
                ::close(children[i - 1].pidfd);
                children.erase(children.begin() + std::ptrdiff_t(i - 1));
            }
            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
                std::lock_guard lock(mutex_);
                children.insert(children.end(), added_.begin(), added_.end());
                added_.clear();
            }
        }
    }

    int wake_;
    std::mutex mutex_;
    std::vector<Child> added_;
};

} // namespace

std::string urlOpener()
{
    if (const char* opener = std::getenv("LIVE_ACTIVITIES_OPENER"); opener && *opener)
        return opener;
    return "xdg-open";
}

OpenURLResult openURL(std::string_view url)
{
    if (url.empty())
        return {false, "the URL is empty"};
    if (url.front() == '-')
        return {false, "a URL may not begin with \"-\""};
    if (url.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
        return {false, "the URL holds a control character"};

    std::string opener = urlOpener();
    std::string argument(url);
    char* argv[] = {opener.data(), argument.data(), nullptr};

    // The opener gets no input and keeps our output streams, so that its
    // complaints reach the user's terminal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, opener.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return {false, "cannot start the URL opener " + opener + ": " + std::strerror(rc)};

    // Reap it whenever it ends, without holding up the caller.
    Reaper::shared().watch(pid);
    return {true, {}};
}

} // namespace platform
