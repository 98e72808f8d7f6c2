#include "App/RepeatingTimer.h"

#include "App/Application.h"

namespace platform {

RepeatingTimer::RepeatingTimer(Interval interval, Block block)
    : interval_(interval)
    , block_(std::move(block))
    , timer_(mainRunLoop())
{
}

std::shared_ptr<RepeatingTimer> RepeatingTimer::scheduled(Interval interval, Block block)
{
    std::shared_ptr<RepeatingTimer> timer(new RepeatingTimer(interval, std::move(block)));
    timer->next_ = std::chrono::steady_clock::now();
    timer->arm();
    return timer;
}

void RepeatingTimer::arm()
{
    const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval_);
    const auto now = std::chrono::steady_clock::now();
    next_ += step;
    if (next_ <= now) // a whole interval went by unseen: skip it, do not fire twice
        next_ = now + step - (now - next_) % step;
    timer_.expires_at(next_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (ec || !self->valid_)
            return;
        // A copy: the block may invalidate the timer, which lets go of block_.
        auto block = self->block_;
        noteRoutineEvent();
        block(*self);
        if (self->valid_)
            self->arm();
    });
}

void RepeatingTimer::invalidate()
{
    if (!valid_)
        return;
    valid_ = false;
    timer_.cancel();
    // The block may hold the timer's owner; letting go of it here breaks the
    // cycle owner -> timer -> block -> owner.
    block_ = nullptr;
}

} // namespace platform
