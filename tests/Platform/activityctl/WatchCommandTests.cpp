// activityctl watch against a store in a temporary XDG_RUNTIME_DIR: the test
// process changes the store through the service, and reads the lines that
// activityctl (another process, drawing through the real Glimmerpane) writes
// as a status bar would.

#include "ActivityKit/ActivityStore.h"

#include "tests/Platform/ActivityKit/RunStep.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/TemporaryFolder.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using namespace platform;
using namespace test_support;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

std::string building(const std::string& trail, const std::string& tint = "blue")
{
    return R"({"mode":"build","symbol":"hammer","trail":")" + trail +
        R"(","title":"Building Quenlark","lines":[{"symbol":"doc","text":"Compiling","tag":"12 files"}],"tint":")" +
        tint + R"(","actions":[]})";
}

class Watch : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> watch(std::vector<std::string> args)
    {
        args.insert(args.begin(), {ACTIVITYCTL, "watch"});
        return std::make_unique<ChildProcess>(
            args, ChildOptions {.environment = {"XDG_RUNTIME_DIR=" + temp.path().string()}});
    }
    // The next line, as JSON.
    static json::object next(ChildProcess& feed)
    {
        auto line = feed.readLine();
        EXPECT_TRUE(line) << "no line; standard error: " << feed.standardError();
        return line ? json::parse(*line).as_object() : json::object {};
    }
    ActivityRecord request(const std::string& contentState, double score = 0, std::optional<Date> stale = {})
    {
        return store.request("IslandAttributes", R"({"name":"Quenlark"})", contentState, stale, score);
    }

    TemporaryFolder temp {"activityctl-watch"};
    ActivityStore store {temp.path() / "live-activities"};
};

TEST_F(Watch, WaybarGetsALineForEachChangeOfWhatIsOnScreen)
{
    auto feed = watch({"--format", "waybar"});
    EXPECT_EQ(next(*feed), (json::object {{"text", ""}, {"tooltip", ""}, {"class", "idle"}}));

    auto a = request(building("2/5"));
    EXPECT_EQ(next(*feed),
        (json::object {{"text", "2/5"}, {"alt", "hammer"}, {"tooltip", "Building Quenlark\nCompiling  12 files"},
            {"class", {"blue", "active"}}, {"percentage", 40}}));

    // A commit that changes nothing shown writes no line: the next line is
    // the next change.
    store.recordOpen(a.id, "https://example.com/build");
    runStep([&] { return store.update(a.id, building("3/5", "green"), std::nullopt, 0); });
    auto line = next(*feed);
    EXPECT_EQ(line.at("text"), "3/5");
    EXPECT_EQ(line.at("percentage"), 60);
    EXPECT_EQ(line.at("class"), (json::array {"green", "active"}));

    // The most relevant activity is the one in the bar; the other is in
    // its tooltip.
    request(R"({"mode":"export","symbol":"doc","trail":"Uploading","title":"Exporting","lines":[],"tint":"orange","actions":[]})", 0.5);
    line = next(*feed);
    EXPECT_EQ(line.at("text"), "Uploading");
    EXPECT_FALSE(line.contains("percentage"));
    EXPECT_EQ(line.at("tooltip"), "Exporting\n\nBuilding Quenlark  3/5");

    // Nothing listed: an empty text, which hides waybar's module.
    runStep([&]() -> boost::asio::awaitable<void> {
        for (const auto& r : store.listed())
            co_await store.end(r.id, std::nullopt, ActivityUIDismissalPolicy::immediate());
    });
    line = next(*feed);
    while (line.at("text") != "" && feed->running()) // the two ends may come as two changes
        line = next(*feed);
    EXPECT_EQ(line.at("text"), "");

    feed->kill(SIGTERM);
    EXPECT_EQ(feed->wait(), 0);
    EXPECT_EQ(feed->standardError(), "");
}

TEST_F(Watch, JsonLinesFollowTheStoreAndTheClock)
{
    auto a = request(building("1/5"), 0, std::chrono::system_clock::now() + 1500ms);
    auto feed = watch({});
    auto line = next(*feed);
    ASSERT_EQ(line.at("activities").as_array().size(), 1u);
    const auto& shown = line.at("activities").as_array()[0].as_object();
    EXPECT_EQ(shown.at("id"), json::value(a.id));
    EXPECT_EQ(shown.at("title"), "Building Quenlark");
    EXPECT_EQ(shown.at("trail"), "1/5");
    EXPECT_EQ(shown.at("progress"), 20);
    EXPECT_EQ(shown.at("tint"), "blue");
    EXPECT_EQ(shown.at("lines"), (json::array {"Compiling  12 files"}));
    EXPECT_EQ(shown.at("activityState"), "active");

    // Nobody writes to the store when the stale date passes; the line
    // comes all the same.
    line = next(*feed);
    ASSERT_EQ(line.at("activities").as_array().size(), 1u);
    EXPECT_EQ(line.at("activities").as_array()[0].at("activityState"), "stale");

    store.dismiss(a.id);
    EXPECT_EQ(next(*feed), (json::object {{"activities", json::array {}}}));
    feed->kill(SIGINT);
    EXPECT_EQ(feed->wait(), 0);
}

// A feed piped into a program that stops reading ends with it, even while
// nothing changes that would make it write.
TEST_F(Watch, EndsWhenItsReaderGoes)
{
    for (const char* command : {"watch --format waybar", "journal --follow"}) {
        SCOPED_TRACE(command);
        auto f = ChildProcess::run({"/bin/sh", "-c", std::string(ACTIVITYCTL) + " " + command + " | head -n 1"},
            {.environment = {"XDG_RUNTIME_DIR=" + temp.path().string()}}, 30s);
        EXPECT_EQ(f.status, 0) << "still running after its reader left";
        EXPECT_EQ(std::count(f.out.begin(), f.out.end(), '\n'), 1) << f.out;
    }
}

TEST_F(Watch, AnUnknownFormatIsBadInput)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"yaml", "activityctl: --format takes json or waybar, not yaml\n"},
        {"waybra", "activityctl: --format takes json or waybar, not waybra: did you mean waybar?\n"},
    };
    for (const auto& [format, error] : cases) {
        auto f = ChildProcess::run({ACTIVITYCTL, "watch", "--format=" + format},
            {.environment = {"XDG_RUNTIME_DIR=" + temp.path().string()}});
        EXPECT_EQ(f.status, 2);
        EXPECT_EQ(f.out, "");
        EXPECT_EQ(f.err, error);
    }
}

} // namespace
