#include "Workspace/OpenBudget.h"

#include <algorithm>

namespace platform {

OpenBudget::OpenBudget(double perSecond, Clock::time_point now)
    : perSecond_(perSecond)
    , burst_(std::max(perSecond, 1.0))
    , left_(burst_)
    , countedAt_(now)
{
}

bool OpenBudget::take(Clock::time_point now)
{
    // A clock read earlier than the last one (two callers racing to pass
    // "now") adds nothing rather than taking back.
    if (now > countedAt_) {
        double elapsed = std::chrono::duration<double>(now - countedAt_).count();
        left_ = std::min(burst_, left_ + elapsed * perSecond_);
        countedAt_ = now;
    }
    if (left_ < 1)
        return false;
    left_ -= 1;
    return true;
}

} // namespace platform
