/*
 * Keeps the island's open or closed state and turns clicks, keys, pointer moves and passing time
 * into changes of it, answering an Effect for the caller to carry out. Clicks and the activate key
 * meet in activate, while open and close are the only places where the form changes. A deadline is
 * set by rearm alone and acted on in timePassed, so the caller has to read the deadline again
 * after each event.
 */
#include "Island/IslandInteraction.h"

namespace platform::island {

using Effect = IslandInteraction::Effect;

IslandInteraction::Effect IslandInteraction::click(const std::optional<HitTarget>& target, Clock::time_point now)
{
    if (!target) {
        close();
        return {};
    }
    return activate(*target, now);
}

IslandInteraction::Effect IslandInteraction::key(Key key, const std::vector<HitTarget>& targets, Clock::time_point now)
{
    switch (key) {
    case Key::escape:
        close();
        return {};
    case Key::next:
    case Key::previous: {
        if (targets.empty())
            return {};
        const std::size_t n = targets.size();
        // No focus yet, or an index past the end of a list that has shrunk, starts over at the
        // near end. Adding n before taking one away keeps the unsigned index from wrapping: of 3
        // targets, previous from 0 gives (0 + 3 - 1) % 3 = 2.
        if (!focus_ || *focus_ >= n)
            focus_ = key == Key::next ? 0 : n - 1;
        else
            focus_ = key == Key::next ? (*focus_ + 1) % n : (*focus_ + n - 1) % n;
        // Someone is reading it: a brief opening becomes theirs.
        if (expanded_ && brief_) {
            brief_ = false;
            rearm(now);
        }
        return {};
    }
    case Key::activate:
        if (focus_ && *focus_ < targets.size())
            return activate(targets[*focus_], now);
        // With nothing chosen yet, Enter on the compact island opens it.
        if (!expanded_ && !targets.empty())
            return activate(targets.front(), now);
        return {};
    }
    return {};
}

IslandInteraction::Effect IslandInteraction::activate(const HitTarget& target, Clock::time_point now)
{
    switch (target.kind) {
    case HitKind::capsule:
        open(false, now);
        return {};
    case HitKind::minimal:
        open(false, now);
        return {Effect::Kind::bringForward, target.activityId, {}};
    case HitKind::link:
    case HitKind::widget:
        close();
        if (!target.url)
            return {};
        return {Effect::Kind::open, target.activityId, *target.url};
    case HitKind::dismiss:
        close();
        return {Effect::Kind::dismiss, target.activityId, {}};
    }
    return {};
}

void IslandInteraction::pointerInside(bool inside, Clock::time_point now)
{
    pointerInside_ = inside;
    if (inside && expanded_)
        brief_ = false; // the user has it now: it stays until they leave it
    rearm(now);
}

void IslandInteraction::focusLost()
{
    // A brief opening never had the focus; losing it is no sign of the user's.
    if (expanded_ && !brief_)
        close();
}

void IslandInteraction::appeared(Clock::time_point now)
{
    if (expanded_ && !brief_)
        return; // the user is using it
    open(true, now);
}

void IslandInteraction::emptied()
{
    close();
    // A pointer still counted as inside would make rearm clear the deadline of the next brief
    // opening.
    pointerInside_ = false;
}

void IslandInteraction::timePassed(Clock::time_point now)
{
    if (deadline_ && now >= *deadline_)
        close();
}

void IslandInteraction::open(bool brief, Clock::time_point now)
{
    // An index into the compact form's targets means nothing in the expanded form's list.
    if (!expanded_)
        focus_.reset();
    expanded_ = true;
    brief_ = brief;
    rearm(now);
}

void IslandInteraction::close()
{
    expanded_ = false;
    brief_ = false;
    deadline_.reset();
    focus_.reset();
}

// Opened briefly at second 10, the deadline is 13; opened by the user, it is 18. With the pointer
// inside there is none.
void IslandInteraction::rearm(Clock::time_point now)
{
    if (!expanded_ || pointerInside_)
        deadline_.reset();
    else
        deadline_ = now + (brief_ ? Clock::duration(firstShowing) : Clock::duration(idleClose));
}

} // namespace platform::island
