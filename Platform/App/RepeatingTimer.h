#pragma once
// A repeating timer on the main run loop.
//
// It fires on absolute deadlines (start + n * interval), so it does not drift
// when a block takes a while; a deadline missed entirely is skipped rather
// than delivered twice. `invalidate` stops it for good: no block runs after
// it, also when a firing was already due.

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

class RepeatingTimer : public std::enable_shared_from_this<RepeatingTimer> {
public:
    using Interval = std::chrono::duration<double>;
    using Block = std::function<void(RepeatingTimer&)>;

    // Schedules a timer whose first firing is one interval from now. The
    // run loop keeps the timer alive until it is invalidated.
    static std::shared_ptr<RepeatingTimer> scheduled(Interval interval, Block block);

    void invalidate();
    bool isValid() const { return valid_; }
    Interval interval() const { return interval_; }

private:
    RepeatingTimer(Interval interval, Block block);
    void arm();

    Interval interval_;
    Block block_;
    boost::asio::steady_timer timer_;
    std::chrono::steady_clock::time_point next_;
    bool valid_ = true;
};

} // namespace platform
