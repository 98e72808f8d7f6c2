/*
 * Takes the lock by opening the file, checking that it is a plain one and calling flock without
 * waiting. The open descriptor is the lock: a held object carries it, a move hands it on, and
 * whichever object owns it last closes it.
 */
#include "App/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

InstanceLock InstanceLock::tryTake(const std::filesystem::path& path)
{
    // Read-only is enough for flock. No link is followed, no FIFO waited for,
    // no terminal taken on.
    const int descriptor =
        ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return InstanceLock(Outcome::unavailable, -1);
    struct stat status { };
    // The check is made on the open descriptor, not on the path, so the file examined is the one
    // that gets locked.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return InstanceLock(Outcome::unavailable, -1);
    }
    int taken;
    while ((taken = ::flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (taken != 0) {
        // errno is read before close, which may overwrite it.
        const bool elsewhere = errno == EWOULDBLOCK;
        ::close(descriptor);
        return InstanceLock(elsewhere ? Outcome::heldElsewhere : Outcome::unavailable, -1);
    }
    return InstanceLock(Outcome::held, descriptor);
}

// Leaving -1 in the source keeps its destructor from closing the descriptor and so dropping the
// lock.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : outcome_(other.outcome_)
    , descriptor_(std::exchange(other.descriptor_, -1))
{
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept
{
    if (this != &other) {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        outcome_ = other.outcome_;
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock()
{
    if (descriptor_ >= 0)
        ::close(descriptor_); // lets go of the lock
}

} // namespace platform
