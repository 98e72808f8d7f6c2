// The island's rules of opening and closing, and what its clicks and keys
// activate, with the time passed in.

#include "Island/IslandInteraction.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::island;
using namespace std::chrono_literals;
using Clock = IslandInteraction::Clock;
using Effect = IslandInteraction::Effect;
using Key = IslandInteraction::Key;

// Every time in these tests is an offset from this fixed point, so no test sleeps or reads the
// clock.
const Clock::time_point t0 = Clock::time_point() + 1000s;

// A target without a URL carries nullopt, not an empty string. The effects compared against it use
// "" where there is no URL.
HitTarget target(HitKind kind, std::string id = "A", std::optional<std::string> url = std::nullopt)
{
    HitTarget t;
    t.kind = kind;
    t.activityId = std::move(id);
    t.url = std::move(url);
    return t;
}

TEST(IslandInteraction, CompactSetsNoTimerAndTheCapsuleOpensIt)
{
    IslandInteraction island;
    EXPECT_FALSE(island.expanded());
    EXPECT_FALSE(island.deadline());
    // Opening is the island's own change of state, so the caller gets an empty effect and has
    // nothing to carry out.
    EXPECT_EQ(island.click(target(HitKind::capsule), t0), Effect {});
    EXPECT_TRUE(island.expanded());
    EXPECT_FALSE(island.openedBriefly());
    // Opened by the user, it closes after a while without the pointer.
    ASSERT_TRUE(island.deadline());
    EXPECT_EQ(*island.deadline(), t0 + IslandInteraction::idleClose);
}

TEST(IslandInteraction, WhatAClickOnTheExpandedIslandDoes)
{
    struct Case {
        const char* name;
        HitTarget clicked;
        Effect effect;
    };
    // The widget without a URL is the odd one out: it yields an empty effect, yet still closes the
    // island like the others.
    const Case cases[] = {
        {"link", target(HitKind::link, "A", "quenlark://stop"), {Effect::Kind::open, "A", "quenlark://stop"}},
        {"widget URL", target(HitKind::widget, "A", "quenlark://open"), {Effect::Kind::open, "A", "quenlark://open"}},
        {"widget without a URL", target(HitKind::widget, "A"), {}},
        {"dismiss", target(HitKind::dismiss, "A"), {Effect::Kind::dismiss, "A", ""}},
    };
    for (const auto& c : cases) {
        IslandInteraction island;
        island.click(target(HitKind::capsule), t0);
        // No timePassed call is made here, so the closing and the cleared deadline come from the
        // click itself.
        EXPECT_EQ(island.click(c.clicked, t0 + 1s), c.effect) << c.name;
        EXPECT_FALSE(island.expanded()) << c.name << ": the island closes once it has acted";
        EXPECT_FALSE(island.deadline()) << c.name;
    }
}

TEST(IslandInteraction, TheMinimalCircleBringsItsActivityForwardOpened)
{
    IslandInteraction island;
    // Unlike the capsule, which opens and reports nothing, the minimal circle does both: it opens
    // the island and names the activity to bring forward.
    EXPECT_EQ(island.click(target(HitKind::minimal, "B"), t0), (Effect {Effect::Kind::bringForward, "B", ""}));
    EXPECT_TRUE(island.expanded());
}

TEST(IslandInteraction, WaysOfClosingTheExpandedIsland)
{
    struct Case {
        const char* name;
        std::function<void(IslandInteraction&)> act;
    };
    // The timed case passes exactly t0 + idleClose, which is the deadline itself, so reaching the
    // deadline is enough to close.
    const Case cases[] = {
        {"a click outside", [](IslandInteraction& i) { i.click(std::nullopt, t0 + 1s); }},
        {"Escape", [](IslandInteraction& i) { i.key(Key::escape, {}, t0 + 1s); }},
        {"the focus going elsewhere", [](IslandInteraction& i) { i.focusLost(); }},
        {"8 s without the pointer", [](IslandInteraction& i) { i.timePassed(t0 + IslandInteraction::idleClose); }},
        {"nothing listed any more", [](IslandInteraction& i) { i.emptied(); }},
    };
    for (const auto& c : cases) {
        IslandInteraction island;
        island.click(target(HitKind::capsule), t0);
        c.act(island);
        EXPECT_FALSE(island.expanded()) << c.name;
        EXPECT_FALSE(island.deadline()) << c.name;
    }
}

TEST(IslandInteraction, ThePointerOverTheIslandKeepsItOpenUntilItLeaves)
{
    IslandInteraction island;
    island.click(target(HitKind::capsule), t0);
    // While the pointer is inside there is no deadline at all, so even 60 s passing closes
    // nothing.
    island.pointerInside(true, t0 + 1s);
    EXPECT_FALSE(island.deadline());
    island.timePassed(t0 + 60s);
    EXPECT_TRUE(island.expanded());
    island.pointerInside(false, t0 + 61s);
    ASSERT_TRUE(island.deadline());
    // Leaving starts a full idleClose afresh, counted from the moment of leaving and not from the
    // click that opened the island.
    EXPECT_EQ(*island.deadline(), t0 + 61s + IslandInteraction::idleClose);
    island.timePassed(t0 + 62s); // too early
    EXPECT_TRUE(island.expanded());
    island.timePassed(*island.deadline());
    EXPECT_FALSE(island.expanded());
}

TEST(IslandInteraction, AFirstShowingOpensItBrieflyWithoutTakingItFromTheUser)
{
    IslandInteraction island;
    island.appeared(t0);
    EXPECT_TRUE(island.expanded());
    EXPECT_TRUE(island.openedBriefly());
    // A brief opening has a deadline of its own, firstShowing after the activity appeared.
    EXPECT_EQ(*island.deadline(), t0 + IslandInteraction::firstShowing);
    // Losing a focus it never had does not close it.
    island.focusLost();
    EXPECT_TRUE(island.expanded());
    island.timePassed(t0 + IslandInteraction::firstShowing);
    EXPECT_FALSE(island.expanded());

    // Opened by the user, a new activity neither closes it nor shortens it.
    island.click(target(HitKind::capsule), t0 + 10s);
    // The deadline stays counted from the click at 10 s. Had the new activity at 11 s restarted or
    // shortened it, the comparison below would fail.
    island.appeared(t0 + 11s);
    EXPECT_FALSE(island.openedBriefly());
    EXPECT_EQ(*island.deadline(), t0 + 10s + IslandInteraction::idleClose);

    // The pointer coming over a brief opening makes it the user's.
    IslandInteraction other;
    other.appeared(t0);
    other.pointerInside(true, t0 + 1s);
    other.timePassed(t0 + 5s);
    EXPECT_TRUE(other.expanded());
    // The pointer leaves at 6 s and the wait is now idleClose, not firstShowing: the opening no
    // longer counts as brief.
    other.pointerInside(false, t0 + 6s);
    EXPECT_EQ(*other.deadline(), t0 + 6s + IslandInteraction::idleClose);
}

TEST(IslandInteraction, TheKeyboardReachesEveryTargetInTurn)
{
    // The caller passes the current targets with each key, and focusIndex is a position in that
    // list. The list must therefore match what the island shows at that moment, compact or
    // expanded.
    const std::vector<HitTarget> compact {target(HitKind::capsule), target(HitKind::minimal, "B")};
    IslandInteraction island;
    // Enter with nothing chosen opens the capsule.
    island.key(Key::activate, compact, t0);
    EXPECT_TRUE(island.expanded());
    EXPECT_FALSE(island.focusIndex());

    const std::vector<HitTarget> expanded {target(HitKind::link, "A", "quenlark://stop"),
        target(HitKind::dismiss), target(HitKind::widget, "A", "quenlark://open")};
    // Enter on the expanded island does nothing until a target is chosen.
    EXPECT_EQ(island.key(Key::activate, expanded, t0), Effect {});
    EXPECT_TRUE(island.expanded());
    // With nothing chosen, next starts at index 0. From there previous wraps to 2, the last of the
    // three.
    island.key(Key::next, expanded, t0);
    EXPECT_EQ(island.focusIndex(), 0u);
    island.key(Key::previous, expanded, t0);
    EXPECT_EQ(island.focusIndex(), 2u) << "Shift+Tab wraps round to the last";
    // Two steps from index 2: the first wraps to 0, the second reaches 1, the dismiss target,
    // which Enter then activates.
    island.key(Key::next, expanded, t0);
    island.key(Key::next, expanded, t0);
    EXPECT_EQ(island.key(Key::activate, expanded, t0), (Effect {Effect::Kind::dismiss, "A", ""}));
    EXPECT_FALSE(island.expanded());
    // Closing forgets the choice, so the next Tab starts again from the first target.
    EXPECT_FALSE(island.focusIndex());

    // Tab to the minimal circle, Space: that activity, opened.
    island.key(Key::next, compact, t0);
    island.key(Key::next, compact, t0);
    EXPECT_EQ(island.key(Key::activate, compact, t0), (Effect {Effect::Kind::bringForward, "B", ""}));
}

} // namespace
