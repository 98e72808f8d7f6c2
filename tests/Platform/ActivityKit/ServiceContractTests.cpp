// The rules that every back end of the Live Activity service follows alike:
// one suite, run against the in-memory service and the embedded store.

#include "ActivityKit/ActivityStore.h"
#include "ActivityKit/InMemoryActivityService.h"

#include "tests/Platform/ActivityKit/RunStep.h"
#include "tests/Platform/ActivityKit/TestAttributes.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace platform;
using namespace std::chrono_literals;
using TestActivity = Activity<TestAttributes>;

namespace {

// Each back end: how to make one, how the user flips its switch, and what
// another process of the user does to the same activities.
struct InMemoryBackEnd {
    using Service = InMemoryActivityService;
    // The folder goes unused, since this back end keeps nothing on disk. The parameter stays so
    // that the typed fixture can call either back end the same way.
    static std::shared_ptr<Service> make(const test_support::TemporaryFolder&, Service::Clock clock)
    {
        return std::make_shared<Service>(clock);
    }
    // Asks the existing service for its counterpart, because there is no folder through which two
    // separately made instances could meet.
    static std::shared_ptr<Service> another(Service& service, const test_support::TemporaryFolder&, Service::Clock)
    {
        return service.anotherProcess();
    }
    static void dismiss(Service& other, const std::string& id) { other.setState(id, ActivityState::dismissed); }
};

// Instances of this back end share activities through the folder alone: two stores opened on the
// same path stand for two processes.
struct StoreBackEnd {
    using Service = ActivityStore;
    static std::shared_ptr<Service> make(const test_support::TemporaryFolder& temp, Service::Clock clock)
    {
        return std::make_shared<Service>(temp.path() / "live-activities", clock);
    }
    static std::shared_ptr<Service> another(Service&, const test_support::TemporaryFolder& temp, Service::Clock clock)
    {
        // Goes through `make` so that both stores get the identical path; a different one would
        // give the second store its own activities.
        return make(temp, clock);
    }
    static void dismiss(Service& other, const std::string& id) { other.dismiss(id); }
};

// Runs every typed test once per back end, with a new service, folder and clock each time. The
// base class depends on the template parameter, so test bodies must reach its members through
// `this->`.
template<class BackEnd> class ServiceContract : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reads `now` at each call, so a test moves time for the service just by assigning to the
        // member.
        service = BackEnd::make(temp, [this] { return now; });
        setActivityService(service);
    }
    void TearDown() override { setActivityService(nullptr); }

    std::string stateText(const TestActivity& a)
    {
        auto record = service->find(a.id());
        return record ? record->contentState : "";
    }

    // The description of the ActivityError that `call` raises; empty when it
    // raises none.
    template<class F> static std::string refusal(F&& call)
    {
        // Only ActivityError counts as a refusal; any other exception passes through and fails the
        // test.
        try {
            call();
        } catch (const ActivityError& e) {
            return e.description();
        }
        return "";
    }

    test_support::TemporaryFolder temp;
    // The odd microseconds make the exact date comparisons stricter: a back end that rounded dates
    // to whole seconds would not return the same stale or dismissal date.
    Date now = Date(std::chrono::hours(24 * 365 * 56)) + 123456us;
    // Declared last and so destroyed first among these members, before the clock value it reads
    // and the folder it may use.
    std::shared_ptr<typename BackEnd::Service> service;
};

using BackEnds = ::testing::Types<InMemoryBackEnd, StoreBackEnd>;
// Supplies the readable suffix for each test's name. Any type other than the store is called
// InMemory, so a third back end needs its own case here.
class BackEndNames {
public:
    template<class T> static std::string GetName(int)
    {
        return std::is_same_v<T, StoreBackEnd> ? "Store" : "InMemory";
    }
};
TYPED_TEST_SUITE(ServiceContract, BackEnds, BackEndNames);

TYPED_TEST(ServiceContract, ListsPerTypeInRequestOrder)
{
    auto a = TestActivity::request({"a"}, content("one", this->now + 1h));
    // Requested between the two others, to show that another type in the sequence neither appears
    // in their listing nor disturbs its order.
    auto other = Activity<OtherAttributes>::request({"o"}, content("other"));
    auto b = TestActivity::request({"b"}, content("two"));
    EXPECT_EQ(TestActivity::activities(), (std::vector<TestActivity> {a, b}));
    EXPECT_EQ(Activity<OtherAttributes>::activities(), std::vector<Activity<OtherAttributes>> {other});
    EXPECT_NE(a.id(), b.id());

    auto record = this->service->find(a.id());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->type, "TestAttributes");
    EXPECT_EQ(record->attributes, R"({"name":"a"})");
    EXPECT_EQ(record->contentState, R"({"text":"one"})");
    EXPECT_EQ(record->staleDate, this->now + 1h);
    EXPECT_EQ(record->state, ActivityState::active);
    // Only the relation between the order values is part of the contract, not the values
    // themselves.
    EXPECT_LT(record->order, this->service->find(b.id())->order);
    EXPECT_FALSE(this->service->find("no-such-id"));
}

TYPED_TEST(ServiceContract, StateRules)
{
    // A reference, so that the assignments below move the service's clock and not a local copy.
    auto& now = this->now;
    auto a = TestActivity::request({"a"}, content("one", now + 10s));
    EXPECT_EQ(a.activityState(), ActivityState::active);
    now += 10s; // a stale date that has come is past
    EXPECT_EQ(a.activityState(), ActivityState::stale);
    EXPECT_EQ(TestActivity::activities().size(), 1u); // stale is still listed

    // Fresh content with a later stale date brings a stale activity back to active.
    runStep([&] { return a.update(content("two", now + 1h)); });
    EXPECT_EQ(a.activityState(), ActivityState::active);
    EXPECT_EQ(this->stateText(a), R"({"text":"two"})");

    // Ended by default: on screen for four hours, then gone; later updates
    // are ignored.
    runStep([&]() -> boost::asio::awaitable<void> {
        // Both calls run in one step, the update after the end has completed. It must return
        // without an error, since `runStep` would rethrow one.
        co_await a.end(content("final"), ActivityUIDismissalPolicy::byDefault());
        co_await a.update(content("too late"));
    });
    EXPECT_EQ(a.activityState(), ActivityState::ended);
    EXPECT_EQ(this->stateText(a), R"({"text":"final"})");
    // `now` has not moved since the end, so it still equals the moment the four hours are counted
    // from.
    EXPECT_EQ(this->service->find(a.id())->dismissalDate, now + 4h);
    EXPECT_TRUE(TestActivity::activities().empty());
    // Probes both sides of the limit: one second before four hours it is still ended, and at
    // exactly four hours it is dismissed.
    now += 4h - 1s;
    EXPECT_EQ(a.activityState(), ActivityState::ended);
    now += 1s;
    EXPECT_EQ(a.activityState(), ActivityState::dismissed);

    // An immediate end keeps the content it had.
    auto c = TestActivity::request({"c"}, content("one"));
    runStep([&] { return c.end(std::nullopt, ActivityUIDismissalPolicy::immediate()); });
    EXPECT_EQ(c.activityState(), ActivityState::dismissed);
    EXPECT_EQ(this->stateText(c), R"({"text":"one"})");
}

TYPED_TEST(ServiceContract, DismissalAfterADateIsCappedAtFourHours)
{
    struct Case {
        const char* name;
        Date::duration after;
        Date::duration gone; // when it has left the screen
    };
    // With "in a day", the requested 24 hours are cut to four: the loop expects ended at 3 h 59
    // min 59 s after the start and dismissed at 4 h. A date one second in the past leaves no time
    // on screen.
    const Case cases[] = {
        {"in ten minutes", 10min, 10min},
        {"in a day", 24h, 4h},
        {"already past", -1s, 0s},
    };
    auto& now = this->now;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = TestActivity::request({"a"}, content("one"));
        runStep([&] { return a.end(std::nullopt, ActivityUIDismissalPolicy::after(now + c.after)); });
        auto start = now;
        // With nothing to wait for there is no moment at which the activity is ended but still
        // showing, so that check is skipped.
        if (c.gone > 0s) {
            now = start + c.gone - 1s;
            EXPECT_EQ(a.activityState(), ActivityState::ended);
        }
        now = start + c.gone;
        EXPECT_EQ(a.activityState(), ActivityState::dismissed);
        // Puts the clock back so that each case starts from the same instant.
        now = start;
    }
}

TYPED_TEST(ServiceContract, RefusesBigContentAndASixthActivityOfAType)
{
    // {"text":"..."} is 11 bytes around the text: exactly 4096 is allowed.
    auto big = this->refusal([] { TestActivity::request({"a"}, content(std::string(4096 - 10, 'x'))); });
    // 4086 characters plus the 11 around them make 4097, one byte over.
    EXPECT_EQ(big, "The content state is 4097 bytes in its JSON form; at most 4096 bytes are allowed.");
    // This request goes through and becomes the first of the five. The four from the loop fill the
    // limit, which also shows that the refused one took no place.
    EXPECT_EQ(this->refusal([] { TestActivity::request({"a"}, content(std::string(4096 - 11, 'x'))); }), "");
    for (int i = 0; i < 4; ++i)
        TestActivity::request({"a"}, content("n"));
    EXPECT_EQ(this->refusal([] { TestActivity::request({"a"}, content("sixth")); }),
        "There are already 5 activities of type TestAttributes; end one before requesting another.");
    EXPECT_EQ(TestActivity::activities().size(), 5u);
    // The limit counts each type separately.
    EXPECT_NO_THROW(Activity<OtherAttributes>::request({"o"}, content("other type")));

    // An ended one still on screen no longer counts.
    auto first = TestActivity::activities().front();
    runStep([&] { return first.end(std::nullopt, ActivityUIDismissalPolicy::byDefault()); });
    EXPECT_NO_THROW(TestActivity::request({"a"}, content("again")));
}

TYPED_TEST(ServiceContract, ContentOverTheLimitIsRefusedForUpdatesAndIgnoredForEnds)
{
    auto a = TestActivity::request({"a"}, content("one"));
    std::string refused;
    // `runStep` rethrows the coroutine's exception once the loop has finished the step, so the
    // refusal can be caught here as from an ordinary call.
    try {
        runStep([&] { return a.update(content(std::string(4096 - 10, 'x'))); });
    } catch (const ActivityError& e) {
        refused = e.description();
    }
    EXPECT_EQ(refused, "The content state is 4097 bytes in its JSON form; at most 4096 bytes are allowed.");
    EXPECT_EQ(this->stateText(a), R"({"text":"one"})");
    EXPECT_EQ(a.activityState(), ActivityState::active);

    // 4085 characters plus 11 is exactly 4096, the largest content allowed; the size checked next
    // confirms that it was stored whole.
    runStep([&] { return a.update(content(std::string(4096 - 11, 'y'))); });
    EXPECT_EQ(this->stateText(a).size(), 4096u);

    // An end still ends; the activity keeps the content it had.
    runStep([&] { return a.end(content(std::string(5000, 'z')), ActivityUIDismissalPolicy::byDefault()); });
    EXPECT_EQ(a.activityState(), ActivityState::ended);
    // The end offered 5011 bytes; a size of 4096 shows that the earlier content was kept, neither
    // replaced nor cut.
    EXPECT_EQ(this->stateText(a).size(), 4096u);
}

// What another process did is what a handle sees next, though this process
// looked at the activities just before.
TYPED_TEST(ServiceContract, ADismissalAndAnEndElsewhereAreSeenBeforeTheNextUpdate)
{
    // Stands for a second process over the same activities. It is not installed as the
    // process-wide service, so handles keep going through the first one and this one is called
    // directly by id.
    auto other = TypeParam::another(*this->service, this->temp, [this] { return this->now; });
    auto a = TestActivity::request({"a"}, content("one"));
    auto b = TestActivity::request({"b"}, content("one"));
    // These reads give the first service the chance to remember old states, so the checks after
    // the outside changes would expose a stale answer.
    EXPECT_EQ(a.activityState(), ActivityState::active);
    EXPECT_EQ(b.activityState(), ActivityState::active);
    EXPECT_EQ(TestActivity::activities().size(), 2u);

    TypeParam::dismiss(*other, a.id()); // the user
    runStep([&] { return other->end(b.id(), std::nullopt, ActivityUIDismissalPolicy::byDefault()); });
    EXPECT_EQ(a.activityState(), ActivityState::dismissed);
    EXPECT_EQ(b.activityState(), ActivityState::ended);
    EXPECT_TRUE(TestActivity::activities().empty());

    // An update after either is ignored; a new request is what shows.
    runStep([&] { return a.update(content("two")); });
    EXPECT_EQ(this->stateText(a), R"({"text":"one"})");
    auto c = TestActivity::request({"c"}, content("two"));
    EXPECT_EQ(c.activityState(), ActivityState::active);
    EXPECT_EQ(TestActivity::activities(), std::vector<TestActivity> {c});

    // And the other way round: what this process does, the other sees.
    EXPECT_EQ(other->activityState(c.id()), ActivityState::active);
    runStep([&] { return c.end(std::nullopt, ActivityUIDismissalPolicy::immediate()); });
    EXPECT_EQ(other->activityState(c.id()), ActivityState::dismissed);
}

TYPED_TEST(ServiceContract, SwitchOffIsNotARefusal)
{
    EXPECT_TRUE(ActivityAuthorizationInfo().areActivitiesEnabled());
    this->service->setEnabled(false);
    EXPECT_FALSE(ActivityAuthorizationInfo().areActivitiesEnabled());
    // Requests still succeed while the switch is off; callers have to ask for the switch's
    // position themselves, as no error tells them.
    EXPECT_NO_THROW(TestActivity::request({"a"}, content("one")));
    this->service->setEnabled(true);
    EXPECT_TRUE(ActivityAuthorizationInfo().areActivitiesEnabled());
}

} // namespace
