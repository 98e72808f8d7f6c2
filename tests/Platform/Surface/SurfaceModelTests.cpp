// What the live page shows, without a server: the model over a real store
// and a stand-in extension that counts what it is asked.

#include "Surface/SurfaceModel.h"

#include "ActivityKit/ActivityStore.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace json = boost::json;
using namespace platform;
using namespace platform::surface;
using namespace std::chrono_literals;

namespace {

// Puts the model over a real store in a temporary folder and lets present() play the extension.
// Tests change the store through request() and update(), call refresh(), then compare asked_ to
// see how many drawings that took.
class SurfaceModelTest : public ::testing::Test {
protected:
    // The extension draws the state's title, or fails for a title "fail".
    extension::ExtensionAnswer present(const std::string&, const std::string& contentState)
    {
        // Counted before the title is looked at, so an answer that fails counts as a question too.
        ++asked_;
        std::string title(json::parse(contentState).at("title").as_string());
        if (title == "fail")
            return {std::nullopt, "the extension is gone"};
        json::object text {{"kind", "Text"}, {"args", {{"text", title}}}, {"children", json::array {}},
            {"modifiers", json::array {}}};
        return {json::serialize(json::object {{"lockScreen", text}, {"dynamicIsland", json::object {}},
                    {"application", {{"name", "Copier"}}}}),
            {}};
    }

    std::string request(const std::string& title)
    {
        return store_
            .request("IslandAttributes", "{}", json::serialize(json::object {{"title", title}}), std::nullopt, 0)
            .id;
    }

    // The store's update is a coroutine and does nothing until a context runs it. A private
    // context is run here until it has no work left, so the new state is in the store when this
    // returns.
    void update(const std::string& id, const std::string& title)
    {
        boost::asio::io_context io;
        boost::asio::co_spawn(
            io, store_.update(id, json::serialize(json::object {{"title", title}}), std::nullopt, 0),
            boost::asio::detached);
        io.run();
    }

    json::array activities() { return model_.activitiesJson()["activities"].as_array(); }

    // Members are built in this order and destroyed in reverse: the folder exists before the store
    // opens in it, and the model goes before the store it refers to and the counter its callback
    // raises.
    test_support::TemporaryFolder folder_ {"surface-model"};
    ActivityStore store_ {folder_.path() / "live-activities"};
    int asked_ = 0;
    SurfaceModel model_ {store_, [this](const std::string& a, const std::string& c) { return present(a, c); }};
};

} // namespace

TEST_F(SurfaceModelTest, TheExtensionIsAskedOnlyAboutWhatIsNew)
{
    // One fixed time serves all refreshes but one, so the results depend on the store's changes
    // and not on how fast the test runs.
    auto now = SurfaceModel::Clock::now();
    model_.refresh(false, now);
    // The count after a first refresh of the empty store is the base. Two requests, each followed
    // by a refresh, must then give base + 2.
    std::int64_t empty = model_.generation();

    std::string first = request("Copying");
    EXPECT_TRUE(model_.refresh(false, now));
    EXPECT_EQ(asked_, 1);
    std::string second = request("Moving");
    EXPECT_TRUE(model_.refresh(false, now));
    EXPECT_EQ(asked_, 2) << "the first activity keeps its drawing";
    EXPECT_EQ(model_.generation(), empty + 2);

    // Nothing changed: no generation, no drawing, even when listed anew.
    EXPECT_FALSE(model_.refresh(false, now));
    EXPECT_FALSE(model_.refresh(true, now + SurfaceModel::relistEvery));
    EXPECT_EQ(asked_, 2);

    // The id stays and the content changes, which takes one more drawing: 2 + 1 = 3.
    update(first, "Copied");
    EXPECT_TRUE(model_.refresh(false, now));
    EXPECT_EQ(asked_, 3);
    ASSERT_NE(model_.find(first), nullptr);
    EXPECT_NE(model_.find(first)->presentations.lockScreen.find("Copied"), std::string::npos);

    // A removal is a change, so refresh() says true, but it leaves nothing new to draw and the
    // count stays at 3.
    store_.dismiss(second);
    EXPECT_TRUE(model_.refresh(false, now));
    EXPECT_EQ(model_.find(second), nullptr);
    EXPECT_EQ(activities().size(), 1u);
    EXPECT_EQ(asked_, 3);
}

// The application's name comes with the extension's answer; without one,
// the activity is headed by its type, and says why it is not drawn.
TEST_F(SurfaceModelTest, AnActivityIsHeadedByTheExtensionsNameOrItsType)
{
    std::string drawn = request("Copying");
    std::string failed = request("fail");
    model_.refresh();
    ASSERT_EQ(activities().size(), 2u);
    // The two are told apart by id, so the test does not depend on the order in which they are
    // listed.
    for (const auto& a : activities()) {
        json::object shown = a.as_object();
        SCOPED_TRACE(json::serialize(shown["id"]));
        EXPECT_TRUE(shown["icon"].is_string());
        if (shown["id"].as_string() == drawn) {
            EXPECT_EQ(shown["name"].as_string(), "Copier");
            EXPECT_FALSE(shown.contains("error"));
            EXPECT_NE(shown["lockScreen"].as_string().find("Copying"), std::string::npos);
        } else {
            EXPECT_EQ(shown["id"].as_string(), failed);
            EXPECT_EQ(shown["name"].as_string(), "IslandAttributes");
            EXPECT_EQ(shown["error"].as_string(), "the extension is gone");
            EXPECT_FALSE(shown.contains("lockScreen"));
        }
    }
}
