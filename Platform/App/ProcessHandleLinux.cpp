// Process handles on Linux: a pidfd. It becomes readable once the process
// has exited (reaped or not), and a signal sent through it reaches that
// process or fails, never one that took its number later.

#include "App/ProcessHandle.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

ProcessHandle ProcessHandle::take(pid_t pid)
{
    if (pid <= 0)
        return ProcessHandle(pid, -1, true);
    // Close-on-exec by default: a program the holder starts does not
    // inherit it.
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (descriptor >= 0)
        return ProcessHandle(pid, descriptor, false);
    if (errno == ESRCH)
        return ProcessHandle(pid, -1, true);
    // No pidfds in this kernel (ENOSYS), a thread's id rather than a
    // process's (EINVAL), no descriptor left (EMFILE): the number is all
    // there is to go by.
    return ProcessHandle(pid, -1, false);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(other.pid_)
    , descriptor_(std::exchange(other.descriptor_, -1))
    , gone_(other.gone_)
{
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    if (this != &other) {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        pid_ = other.pid_;
        descriptor_ = std::exchange(other.descriptor_, -1);
        gone_ = other.gone_;
    }
    return *this;
}

ProcessHandle::~ProcessHandle()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

bool ProcessHandle::alive() const
{
    if (gone_)
        return false;
    if (descriptor_ < 0)
        return ::kill(pid_, 0) == 0;
    pollfd exited {descriptor_, POLLIN, 0};
    if (::poll(&exited, 1, 0) != 0)
        return false; // exited (or the handle broke, which says no more)
    return ::syscall(SYS_pidfd_send_signal, descriptor_, 0, nullptr, 0) == 0;
}

} // namespace platform
