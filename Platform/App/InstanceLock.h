#pragma once
// One process at a time for a piece of work, decided by the first to come:
// an exclusive advisory lock (flock) on a lock file. The lock lasts as long
// as the InstanceLock, and the system lets go of it when the process ends,
// however it ends, so a killed holder never leaves it stuck.
//
// The lock file is made where missing and left in place afterwards: removing
// it would let a process that opened the old file and one that makes a new
// one both think they hold the lock. A symbolic link or anything but a plain
// file at the lock's path is never opened through.

#include <filesystem>

namespace platform {

class InstanceLock {
public:
    enum class Outcome {
        held, // this process holds the lock now
        heldElsewhere, // another process holds it
        unavailable, // the lock file could not be made or opened, or is no plain file
    };

    // Tries to take the lock at `path` without waiting.
    static InstanceLock tryTake(const std::filesystem::path& path);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    Outcome outcome() const { return outcome_; }

private:
    InstanceLock(Outcome outcome, int descriptor)
        : outcome_(outcome)
        , descriptor_(descriptor)
    {
    }

    Outcome outcome_;
    int descriptor_; // open while held
};

} // namespace platform
