#pragma once
// What the island does with the user's input and with time: when it opens
// into the expanded form, when it closes again, what a click or a key
// activates. A plain state machine of values, with the time passed in, so
// that the rules are tested without a display; the window feeds it events
// and carries out what it answers.
//
// The rules:
// - compact, a click on the capsule (or Enter / Space on it) opens the
//   expanded island; on the minimal circle, that activity is brought
//   forward and opened;
// - expanded, a link opens its URL, the rest of the island opens the widget
//   URL, the dismiss control dismisses the activity; each then closes the
//   island;
// - a click outside, Escape, or the keyboard focus going to another window
//   closes it, and so do `idleClose` without the pointer over it;
// - an activity shown for the first time opens the island by itself for
//   `firstShowing`, unless the user is using it already; the pointer coming
//   over it keeps it open (then the rule above applies);
// - Tab and Shift+Tab move the keyboard's focus through what can be
//   activated, in the order the scene gives.
// There is a deadline only while the island is expanded: a compact island
// sets no timer at all.

#include "Island/IslandScene.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform::island {

class IslandInteraction {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto firstShowing = std::chrono::seconds(3);
    static constexpr auto idleClose = std::chrono::seconds(8);

    enum class Key { activate, escape, next, previous };

    // What the window must do besides showing the new form.
    struct Effect {
        enum class Kind { none, open, dismiss, bringForward };
        Kind kind = Kind::none;
        std::string activityId;
        std::string url; // open
        bool operator==(const Effect&) const = default;
    };

    bool expanded() const { return expanded_; }
    // Opened by itself for an activity's first showing (not by the user).
    bool openedBriefly() const { return brief_; }
    // When `timePassed` must be called next; none while nothing is timed.
    std::optional<Clock::time_point> deadline() const { return deadline_; }
    // The keyboard's focus among `targets` of the form shown, when the
    // island has the keyboard's focus and it was moved or asked for.
    std::optional<std::size_t> focusIndex() const { return focus_; }

    // A click on `target`, or outside the island (none).
    Effect click(const std::optional<HitTarget>& target, Clock::time_point now);
    // A key, while the island has the keyboard's focus; `targets` are the
    // hit targets of the form shown now, in the scene's order.
    Effect key(Key key, const std::vector<HitTarget>& targets, Clock::time_point now);
    void pointerInside(bool inside, Clock::time_point now);
    // The keyboard's focus went to another window.
    void focusLost();
    // Activities shown for the first time.
    void appeared(Clock::time_point now);
    // Nothing is listed any more.
    void emptied();
    void timePassed(Clock::time_point now);

private:
    void open(bool brief, Clock::time_point now);
    void close();
    void rearm(Clock::time_point now);
    Effect activate(const HitTarget& target, Clock::time_point now);

    bool expanded_ = false;
    bool brief_ = false;
    bool pointerInside_ = false;
    std::optional<Clock::time_point> deadline_;
    std::optional<std::size_t> focus_;
};

} // namespace platform::island
