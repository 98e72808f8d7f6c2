#include "Workspace/OpenURL.h"

#include "tests/Support/Eventually.h"
#include "tests/Support/ScopedEnvironment.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::openURL;
using namespace test_support;

namespace {

class OpenURLTest : public ::testing::Test {
protected:
    // What the opener recorded, once it has finished (or empty at the deadline).
    std::string recorded()
    {
        std::string text;
        eventually(
            [&] {
                text = readText(record_);
                return text.find("--end of call--\n") != std::string::npos;
            },
            std::chrono::seconds(20));
        return text.find("--end of call--\n") != std::string::npos ? text : std::string();
    }

    TemporaryFolder folder_ {"workspace-open"};
    std::filesystem::path record_ = folder_ / "opened";
    ScopedEnvironmentVariable opener_ {
        "LIVE_ACTIVITIES_OPENER", std::string(WORKSPACE_FIXTURES) + "/record-open"};
    ScopedEnvironmentVariable recordFile_ {"RECORD_FILE", record_.string()};
};

} // namespace

TEST_F(OpenURLTest, HandsTheURLToTheOpenerAsOneUntouchedArgument)
{
    const std::string url = "https://example.com/a b;$(touch x)|`id`&c='1'\"2\"*";
    auto result = openURL(url);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(recorded(), url + "\n--end of call--\n");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "x"));
}

TEST_F(OpenURLTest, RefusesWhatAnOpenerWouldMisread)
{
    for (std::string url : {std::string(""), std::string("-e"), std::string("--help"), std::string("a\nb"),
             std::string("a\0b", 3)}) {
        auto result = openURL(url);
        EXPECT_FALSE(result.started);
        EXPECT_FALSE(result.error.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(record_));
}

TEST_F(OpenURLTest, TheOpenerIsXdgOpenUnlessTheSettingNamesAnother)
{
    opener_.set("/nonexistent/opener");
    auto result = openURL("https://example.com/");
    EXPECT_FALSE(result.started);
    EXPECT_NE(result.error.find("/nonexistent/opener"), std::string::npos);
    opener_.set(std::nullopt);
    EXPECT_EQ(platform::urlOpener(), "xdg-open");
}
