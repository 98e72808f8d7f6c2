#pragma once
// A hold on one process, taken by its id at one moment, that never mistakes
// a later process for it.
//
// A process id alone names whichever process has that number now: once a
// process has exited and been reaped, the system may give its number to an
// unrelated process, and a probe by number (kill with signal 0) then finds
// that one alive. A handle taken while the process runs (a pidfd) stays with
// that process: after it has exited, the handle says so for good, whoever
// gets the number next.

#include <sys/types.h>

namespace platform {

class ProcessHandle {
public:
    // Takes hold of the process that has id `pid` now. A process that is
    // already gone gives a handle that says it is gone. Where the system has
    // no process handles (kernels before 5.3), the handle falls back to
    // probing the number.
    static ProcessHandle take(pid_t pid);

    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    // True while the process taken hold of has not exited and this process
    // may signal it (the permission that kill with signal 0 checks). A
    // process that has exited but is not yet reaped by its parent is gone.
    bool alive() const;

    pid_t pid() const { return pid_; }

private:
    ProcessHandle(pid_t pid, int descriptor, bool gone)
        : pid_(pid)
        , descriptor_(descriptor)
        , gone_(gone)
    {
    }

    pid_t pid_ = 0;
    int descriptor_ = -1; // the pidfd, or -1 where the number is probed
    bool gone_ = false; // gone when the hold was taken
};

} // namespace platform
