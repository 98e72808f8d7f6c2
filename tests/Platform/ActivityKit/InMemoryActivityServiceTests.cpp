/*
 * Exercises the in-memory activity service through the same Activity handles an app would use,
 * then checks the outcome in its call log, records and listings. The fixture installs a fresh
 * service as the process-wide one before a test and removes it afterwards, so handles and direct
 * calls on `service` act on the same data. Updates and ends are coroutines: `spawn` only queues
 * them on the main loop, and nothing happens until `drain` runs that loop. Tests therefore follow
 * the order arm or hold, spawn, drain, then check `done` before looking at results.
 */
#include "ActivityKit/InMemoryActivityService.h"

#include "App/Application.h"
#include "tests/Platform/ActivityKit/TestAttributes.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <chrono>

using namespace platform;
using namespace std::chrono_literals;
using Call = InMemoryActivityService::Call;
using TestActivity = Activity<TestAttributes>;

namespace {

// Looks the record up by id in the installed service, so it shows what the service stored and not
// something kept in the handle. An unknown id gives an empty string, which fails a comparison with
// JSON instead of dereferencing an empty result.
std::string stateText(const TestActivity& a)
{
    auto record = activityService()->find(a.id());
    return record ? record->contentState : "";
}

class InMemoryService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is a lambda that reads `now` when called, so it captures the fixture and must
        // not be called after the fixture is gone.
        service = std::make_shared<InMemoryActivityService>([this] { return now; });
        setActivityService(service);
        mainRunLoop().restart();
    }
    void TearDown() override
    {
        // A held call that was never released would resume into a finished test.
        EXPECT_EQ(service->heldCount(), 0u);
        // Leftover handlers run while the service is still installed; uninstalling first would let
        // them resume without it.
        drain();
        setActivityService(nullptr);
    }
    // Runs what is queued on the main loop, until nothing is left.
    static void drain()
    {
        // An Asio loop that ran out of work stays stopped, and polling it again would run nothing.
        // Without the restart, a second drain in the same test would leave its step unstarted.
        mainRunLoop().restart();
        // Polling runs only handlers that are ready and never waits, so a step suspended on a held
        // call leaves `drain` returning with `done` still false.
        mainRunLoop().poll();
    }
    // Starts a step on the main loop that sets `done` when it completes.
    static void spawn(std::function<boost::asio::awaitable<void>()> step, bool& done)
    {
        // The step is copied into the spawned lambda because the caller's temporary is gone before
        // the loop runs. `done` is held by reference and must outlive the coroutine.
        boost::asio::co_spawn(
            mainExecutor(),
            [step, &done]() -> boost::asio::awaitable<void> {
                // If the step is itself a coroutine lambda, its captures live in this copied
                // function object, which has to survive until the await finishes.
                co_await step();
                EXPECT_TRUE(isMainThread());
                // Reached only when the step returns normally. An exception is dropped by the
                // detached completion, so it shows up only as `done` staying false.
                done = true;
            },
            boost::asio::detached);
    }

    Date now = Date(std::chrono::hours(24 * 365 * 56));
    std::shared_ptr<InMemoryActivityService> service;
};

TEST_F(InMemoryService, RequestListsInOrderAndLogsCalls)
{
    auto a = TestActivity::request({"a"}, content("one"));
    auto b = TestActivity::request({"b"}, content("two"));
    auto listed = TestActivity::activities();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], a);
    EXPECT_EQ(listed[1], b);
    // Listings are separated by attributes type: two activities of one type do not appear under
    // another.
    EXPECT_TRUE(Activity<OtherAttributes>::activities().empty());
    EXPECT_EQ(a.activityState(), ActivityState::active);

    bool done = false;
    spawn(
        [&]() -> boost::asio::awaitable<void> {
            co_await a.update(content("three"));
            co_await b.end(std::nullopt, ActivityUIDismissalPolicy::immediate());
        },
        done);
    drain();
    ASSERT_TRUE(done);
    // The log is compared whole, so an extra, missing or reordered call fails. An end without
    // final content is logged with no content but with its policy kind.
    std::vector<Call> expected {
        {Call::Operation::request, a.id(), R"({"text":"one"})", {}, {}},
        {Call::Operation::request, b.id(), R"({"text":"two"})", {}, {}},
        {Call::Operation::update, a.id(), R"({"text":"three"})", {}, {}},
        {Call::Operation::end, b.id(), std::nullopt, ActivityUIDismissalPolicy::Kind::immediate, {}},
    };
    EXPECT_EQ(service->calls(), expected);
    EXPECT_EQ(stateText(a), R"({"text":"three"})");
    // The handle still answers for an activity that has left the listing.
    EXPECT_EQ(b.activityState(), ActivityState::dismissed);
    EXPECT_EQ(TestActivity::activities(), std::vector<TestActivity> {a});
}

TEST_F(InMemoryService, RefusesTheNextRequestOnlyWithTheGivenDescription)
{
    service->refuseNextRequest("The store is full.");
    try {
        TestActivity::request({"a"}, content("one"));
        FAIL() << "request went through";
    } catch (const ActivityError& e) {
        EXPECT_EQ(e.description(), "The store is full.");
    }
    EXPECT_TRUE(TestActivity::activities().empty());
    // Stops the test here if nothing was logged, since the next line indexes the first entry.
    ASSERT_EQ(service->calls().size(), 1u);
    EXPECT_EQ(service->calls()[0].error, "The store is full.");
    EXPECT_NO_THROW(TestActivity::request({"a"}, content("one")));
}

TEST_F(InMemoryService, FailsTheNextWriteOnlyWithTheGivenDescription)
{
    auto a = TestActivity::request({"a"}, content("one"));
    std::vector<std::string> errors;
    bool done = false;
    // Wraps a write so that its ActivityError is recorded inside the coroutine. The step then
    // still completes and sets `done`; uncaught, the error would be lost and only a false `done`
    // would remain.
    auto attempt = [&](std::function<boost::asio::awaitable<void>()> write) {
        return [write, &errors]() -> boost::asio::awaitable<void> {
            try {
                co_await write();
            } catch (const ActivityError& e) {
                errors.push_back(e.description());
            }
        };
    };
    service->failNextWrite("the store is locked");
    spawn(attempt([&] { return a.update(content("two")); }), done);
    drain();
    ASSERT_TRUE(done);
    EXPECT_EQ(errors, std::vector<std::string> {"the store is locked"});
    EXPECT_EQ(stateText(a), R"({"text":"one"})");
    // A failed write is logged along with its error, although the stored content did not change.
    EXPECT_EQ(service->calls().back().error, "the store is locked");

    service->failNextWrite("the disk is full");
    // `done` is still true from the previous step; without the reset the next assertion would pass
    // even if the step never finished.
    done = false;
    spawn(attempt([&] { return a.end(std::nullopt, ActivityUIDismissalPolicy::immediate()); }), done);
    drain();
    ASSERT_TRUE(done);
    EXPECT_EQ(errors.back(), "the disk is full");
    EXPECT_EQ(a.activityState(), ActivityState::active);

    // Only the next write fails.
    done = false;
    spawn(attempt([&] { return a.update(content("three")); }), done);
    drain();
    ASSERT_TRUE(done);
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(stateText(a), R"({"text":"three"})");
    EXPECT_EQ(a.activityState(), ActivityState::active);
}

TEST_F(InMemoryService, HeldUpdateLetsOtherWorkRunAndTakesEffectOnRelease)
{
    auto a = TestActivity::request({"a"}, content("one"));
    service->holdUpdates(true);
    bool updated = false, otherRan = false;
    spawn([&]() { return a.update(content("two")); }, updated);
    // Queued behind the held update, so its completion shows that holding suspends the caller
    // without blocking the main loop.
    spawn([&]() -> boost::asio::awaitable<void> { co_return; }, otherRan);
    drain();
    EXPECT_TRUE(otherRan);
    EXPECT_FALSE(updated);
    EXPECT_EQ(service->heldCount(), 1u);
    EXPECT_EQ(stateText(a), R"({"text":"one"})");

    EXPECT_TRUE(service->releaseNext());
    // Checked before the loop runs again: releasing applies the content at once, while the waiting
    // caller finishes in the drain that follows.
    EXPECT_EQ(stateText(a), R"({"text":"two"})");
    drain();
    EXPECT_TRUE(updated);
    EXPECT_FALSE(service->releaseNext());
}

TEST_F(InMemoryService, HeldEndsReleaseInOrder)
{
    auto a = TestActivity::request({"a"}, content("one"));
    auto b = TestActivity::request({"b"}, content("two"));
    service->holdEnds(true);
    bool endedA = false, endedB = false;
    spawn([&]() { return a.end(std::nullopt, ActivityUIDismissalPolicy::immediate()); }, endedA);
    spawn([&]() { return b.end(std::nullopt, ActivityUIDismissalPolicy::immediate()); }, endedB);
    drain();
    EXPECT_EQ(service->heldCount(), 2u);
    // A held end has not taken effect, so both activities are still listed.
    EXPECT_EQ(TestActivity::activities().size(), 2u);
    service->releaseNext();
    drain();
    EXPECT_TRUE(endedA);
    EXPECT_FALSE(endedB);
    EXPECT_EQ(TestActivity::activities(), std::vector<TestActivity> {b});
    service->releaseAll();
    drain();
    EXPECT_TRUE(endedB);
    EXPECT_TRUE(TestActivity::activities().empty());
}

TEST_F(InMemoryService, SetStateAsTheUserOrSystemWould)
{
    auto a = TestActivity::request({"a"}, content("one"));
    auto b = TestActivity::request({"b"}, content("two"));
    auto c = TestActivity::request({"c"}, content("three"));
    EXPECT_TRUE(service->setState(a.id(), ActivityState::stale));
    EXPECT_TRUE(service->setState(b.id(), ActivityState::ended));
    EXPECT_TRUE(service->setState(c.id(), ActivityState::dismissed));
    EXPECT_FALSE(service->setState("nobody", ActivityState::dismissed));
    EXPECT_EQ(a.activityState(), ActivityState::stale);
    EXPECT_EQ(b.activityState(), ActivityState::ended);
    EXPECT_EQ(c.activityState(), ActivityState::dismissed);
    // Stale activities stay listed; ended and dismissed ones do not.
    EXPECT_EQ(TestActivity::activities(), std::vector<TestActivity> {a});

    bool done = false;
    spawn(
        [&]() -> boost::asio::awaitable<void> {
            // Updates to finished activities must complete quietly: a thrown error would leave
            // `done` false, and a stored one would change the texts compared below.
            co_await b.update(content("ignored"));
            co_await c.update(content("ignored"));
        },
        done);
    drain();
    EXPECT_EQ(stateText(b), R"({"text":"two"})");
    EXPECT_EQ(stateText(c), R"({"text":"three"})");
}

} // namespace
