/*
 * Runs openURL against a recording script named by LIVE_ACTIVITIES_OPENER instead of a desktop
 * opener. Each test gets a temporary folder whose "opened" file receives what the script was
 * handed, and recorded() polls that file because openURL can return before the script is done. A
 * refused URL is judged by its result and by the absence of that file.
 */
#include "Workspace/OpenURL.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using platform::openURL;

namespace {

class OpenURLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/surface-open-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        record_ = folder_ / "opened";
        ::setenv("LIVE_ACTIVITIES_OPENER", (std::string(SURFACE_FIXTURES) + "/record-open").c_str(), 1);
        ::setenv("RECORD_FILE", record_.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("LIVE_ACTIVITIES_OPENER");
        std::filesystem::remove_all(folder_);
    }

    // What the opener recorded, once it has finished (or empty at the deadline).
    std::string recorded()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(record_);
            std::stringstream ss;
            ss << in.rdbuf();
            // A read can catch the file half written; the closing marker tells a finished record
            // from a partial one.
            if (ss.str().find("--end of call--\n") != std::string::npos)
                return ss.str();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    std::filesystem::path folder_, record_;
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
    // The length 3 keeps the embedded NUL; without it the string would end at "a" and be an
    // ordinary argument.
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
    ::setenv("LIVE_ACTIVITIES_OPENER", "/nonexistent/opener", 1);
    auto result = openURL("https://example.com/");
    EXPECT_FALSE(result.started);
    EXPECT_NE(result.error.find("/nonexistent/opener"), std::string::npos);
    ::unsetenv("LIVE_ACTIVITIES_OPENER");
    EXPECT_EQ(platform::urlOpener(), "xdg-open");
}
