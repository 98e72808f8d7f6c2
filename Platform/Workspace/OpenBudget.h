#pragma once
// How many URLs may be opened on the user's behalf: a burst of `perSecond`
// (at least one), then `perSecond` a second. Every place that opens URLs for something
// outside the user's own hand (the live page's clicks, a notification
// daemon's action signals) takes from one of these, so that a flood of
// requests cannot start a flood of openers.
//
// Time is passed in, so that a caller (or a test) decides what "now" is;
// the budget refills with the time that passed between calls and never
// holds more than one second's worth.

#include <chrono>

namespace platform {

class OpenBudget {
public:
    using Clock = std::chrono::steady_clock;

    explicit OpenBudget(double perSecond = 4, Clock::time_point now = Clock::now());

    // Takes one open: true while the budget has one to give, false (and
    // nothing taken) when it is spent for now.
    bool take(Clock::time_point now = Clock::now());

    double perSecond() const { return perSecond_; }

private:
    double perSecond_;
    // A budget of less than one a second still opens one now and then.
    double burst_;
    double left_;
    Clock::time_point countedAt_;
};

} // namespace platform
