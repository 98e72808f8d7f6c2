// From the store's activities to the island's items, with a listing and an
// extension of the test's own: what is drawn (and not drawn again), what
// appeared and left, how failures keep what is shown, and the accessible
// names.

#include "Island/IslandModel.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <sstream>

using namespace platform;
using namespace platform::island;

namespace {

// The title is pasted into the JSON without escaping, here and in answerFor, so a test's titles
// must not contain quotes or backslashes.
ActivityRecord record(std::string id, std::string title, double relevance = 0, std::int64_t order = 0)
{
    ActivityRecord r;
    r.id = std::move(id);
    r.type = "IslandAttributes";
    r.state = ActivityState::active;
    r.attributes = R"({"name":"Quenlark"})";
    r.contentState = R"({"title":")" + title + R"("})";
    r.relevanceScore = relevance;
    r.order = order;
    return r;
}

// An extension answer whose title and trail come from the content state's
// title (the test's states carry nothing else).
std::string answerFor(const std::string& contentState, bool withApplication)
{
    // Reading the title back out of the content state ties an answer to its request: a new title
    // in the record shows up in an item's name only after a new drawing.
    auto title = boost::json::parse(contentState).as_object().at("title").as_string();
    std::string t(title.data(), title.size());
    std::string text = R"({"kind":"Text","args":{"text":")" + t + R"("}})";
    std::string trail = R"({"kind":"Text","args":{"text":"3/7"}})";
    return R"({"lockScreen":{"kind":"VStack","children":[{"kind":"HStack","children":[)" + text +
        R"(]}]},"dynamicIsland":{"expanded":{},"compactLeading":{},"compactTrailing":)" + trail +
        R"(,"minimal":{},"widgetURL":null,"keylineTint":{"color":"blue"}})" +
        (withApplication ? R"(,"application":{"name":"Quenlark Studio"}})" : "}");
}

// Stands in for both the store and the extension. The services capture this, so the Fake has to
// outlive the model and stay at its address; in return a test can change a field between two
// refreshes and the next refresh sees it.
struct Fake {
    std::vector<ActivityRecord> listed;
    std::optional<std::string> storeError;
    std::optional<std::string> extensionError; // for every request while set
    bool withApplication = false;
    int requests = 0;

    ModelServices services()
    {
        return {[this] {
                    // A store failure travels as an exception, while an extension failure is
                    // returned as text beside an empty presentation. The model has to handle both
                    // ways.
                    if (storeError)
                        throw ActivityError(*storeError);
                    return listed;
                },
            [this](const std::string&, const std::string& contentState) {
                // Counted before the error check, so a request that fails counts too.
                ++requests;
                if (extensionError)
                    return DrawnPresentations {std::nullopt, *extensionError};
                return DrawnPresentations {answerFor(contentState, withApplication), ""};
            }};
    }
};

std::vector<std::string> idsOf(const std::vector<IslandItem>& items)
{
    std::vector<std::string> ids;
    for (const auto& i : items)
        ids.push_back(i.activityId);
    return ids;
}

} // namespace

TEST(IslandModel, DrawsEachChangeOnceAndSaysWhatAppearedAndLeft)
{
    Fake fake;
    fake.listed = {record("a", "Building", 0.5, 1), record("b", "Uploading", 0, 2)};
    IslandModel model(fake.services());
    ModelChange first = model.refresh();
    EXPECT_TRUE(first.changed);
    EXPECT_EQ(first.appeared, (std::vector<std::string> {"a", "b"}));
    EXPECT_EQ(fake.requests, 2);
    ASSERT_EQ(model.items().size(), 2u);
    EXPECT_EQ(model.items()[0].accessibleName, "Quenlark: Building, 3/7");
    EXPECT_EQ(model.items()[0].relevanceScore, 0.5);
    EXPECT_EQ(model.items()[1].order, 2);
    EXPECT_TRUE(model.items()[0].dynamicIsland.contains("compactTrailing"));

    ModelChange same = model.refresh();
    EXPECT_FALSE(same.changed);
    EXPECT_TRUE(same.appeared.empty());
    EXPECT_EQ(fake.requests, 2) << "an unchanged activity is not drawn again";

    // One refresh sees three things at once: a is gone, b has new content and c is new. Only b and
    // c need drawing, which takes the count from 2 to 4.
    fake.listed = {record("b", "Uploaded", 0, 2), record("c", "Syncing", 0, 3)};
    ModelChange next = model.refresh();
    EXPECT_TRUE(next.changed);
    EXPECT_EQ(next.appeared, (std::vector<std::string> {"c"}));
    EXPECT_EQ(next.left, (std::vector<std::string> {"a"}));
    EXPECT_EQ(fake.requests, 4);
    EXPECT_EQ(model.items()[0].accessibleName, "Quenlark: Uploaded, 3/7");

    // A change of relevance alone is a change, without drawing again.
    fake.listed[1].relevanceScore = 2;
    EXPECT_TRUE(model.refresh().changed);
    EXPECT_EQ(fake.requests, 4);

    fake.listed.clear();
    ModelChange gone = model.refresh();
    EXPECT_EQ(gone.left, (std::vector<std::string> {"b", "c"}));
    EXPECT_TRUE(model.items().empty());
}

TEST(IslandModel, FailuresKeepWhatIsShownAndAreToldOnce)
{
    Fake fake;
    std::ostringstream log;
    fake.listed = {record("a", "Building")};
    IslandModel model(fake.services(), &log);
    model.refresh();

    fake.storeError = "the store is locked";
    ModelChange locked = model.refresh();
    // A store that cannot be read is not an empty store: a stays shown and is not reported as
    // left.
    EXPECT_FALSE(locked.changed);
    EXPECT_TRUE(locked.left.empty());
    model.refresh();
    EXPECT_EQ(idsOf(model.items()), (std::vector<std::string> {"a"}));
    fake.storeError.reset();

    fake.extensionError = "the extension stopped answering";
    // The new title forces a to be drawn again, and b has not been drawn before, so both requests
    // run into the extension's error.
    fake.listed = {record("a", "Building more"), record("b", "Uploading")};
    ModelChange failing = model.refresh();
    model.refresh();
    EXPECT_EQ(idsOf(model.items()), (std::vector<std::string> {"a"}))
        << "a keeps its last drawing, b has none";
    EXPECT_EQ(model.items()[0].accessibleName, "Quenlark: Building, 3/7");
    EXPECT_TRUE(failing.appeared.empty());

    fake.extensionError.reset();
    // The records are the same as in the failed refreshes, yet a gets its new title. A failed
    // drawing must not be remembered as done, or the item would keep the old text until its next
    // change.
    ModelChange recovered = model.refresh();
    // Only b is listed, because a was on show throughout and merely got a newer drawing.
    EXPECT_EQ(recovered.appeared, (std::vector<std::string> {"b"}));
    EXPECT_EQ(model.items()[0].accessibleName, "Quenlark: Building more, 3/7");

    // Four refreshes failed, but a repeated reason is logged once: one line for the store and one
    // for the extension. The failure of b has the same reason as that of a and adds no line.
    EXPECT_EQ(log.str(),
        "activityctl island: the store is locked\n"
        "activityctl island: the widget extension did not draw activity a: the extension stopped "
        "answering\n");
}

TEST(IslandModel, AnAnswerThatIsNoPresentationIsAFailure)
{
    // Three ways to be unusable: no JSON at all, an error object, and an object without
    // dynamicIsland. They arrive with an empty error text, so the model has to judge the answer
    // itself.
    for (std::string bad :
        {"not json", R"({"error":"missing key at contentState.symbol"})", R"({"lockScreen":{}})"}) {
        Fake fake;
        fake.listed = {record("a", "Building")};
        ModelServices services = fake.services();
        // Only the drawing service is replaced; the listing still comes from fake. The lambda
        // holds bad by reference, which works because the model lives no longer than this pass of
        // the loop.
        services.presentations = [&](const std::string&, const std::string&) {
            return DrawnPresentations {bad, ""};
        };
        std::ostringstream log;
        IslandModel model(services, &log);
        model.refresh();
        EXPECT_TRUE(model.items().empty()) << bad;
        EXPECT_NE(log.str().find("did not draw activity a"), std::string::npos) << bad;
    }
}

TEST(IslandModel, TheApplicationsNameFromTheAnswerBeforeTheAttributes)
{
    Fake fake;
    // The record's attributes still say "Quenlark", so the longer name in the result can only come
    // from the answer.
    fake.withApplication = true;
    fake.listed = {record("a", "Building")};
    IslandModel model(fake.services());
    model.refresh();
    EXPECT_EQ(model.items().at(0).accessibleName, "Quenlark Studio: Building, 3/7");
}

TEST(IslandModel, AccessibleNames)
{
    // An empty part takes its separator with it: without a title the trail follows the colon, as
    // in "Quenlark: 64%", and the application alone has no colon.
    struct Case {
        const char* app;
        const char* title;
        const char* trail;
        const char* expected;
    } cases[] = {
        {"Quenlark", "Building Quenlark", "3/7", "Quenlark: Building Quenlark, 3/7"},
        {"", "Building Quenlark", "3/7", "Building Quenlark, 3/7"},
        {"Quenlark", "Building", "", "Quenlark: Building"},
        {"Quenlark", "", "64%", "Quenlark: 64%"},
        {"Quenlark", "", "", "Quenlark"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(accessibleNameOf(c.app, c.title, c.trail), c.expected);
}
