/*
 * Starts real opener processes through openURL and checks what reaches them. The environment names
 * a recording script as the opener and a file for it to write to; since the opener runs on its
 * own, the tests wait for the script's end marker before comparing. Later tests swap the opener
 * for a missing or a slow one, and count threads and child processes in /proc.
 */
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
        // openURL returns before the opener is done, so the file may be missing or half written at
        // first. Waiting for the marker avoids comparing a partial record.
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
    // Members are destroyed in reverse order, so both variables are put back before the folder
    // they point into goes away.
    ScopedEnvironmentVariable opener_ {
        "LIVE_ACTIVITIES_OPENER", std::string(WORKSPACE_FIXTURES) + "/record-open"};
    ScopedEnvironmentVariable recordFile_ {"RECORD_FILE", record_.string()};
};

} // namespace

TEST_F(OpenURLTest, HandsTheURLToTheOpenerAsOneUntouchedArgument)
{
    // A shell would split, expand or unquote parts of this text, so an exact match shows that the
    // URL was passed as it stands.
    const std::string url = "https://example.com/a b;$(touch x)|`id`&c='1'\"2\"*";
    auto result = openURL(url);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(recorded(), url + "\n--end of call--\n");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "x"));
}

TEST_F(OpenURLTest, RefusesWhatAnOpenerWouldMisread)
{
    // A leading dash would read as an option. The last string is given its length because the
    // constructor would otherwise stop at the zero byte.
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

namespace {

std::size_t threadsOfThisProcess()
{
    std::string status = readText("/proc/self/status");
    auto at = status.find("Threads:");
    // Skips the 8 characters of "Threads:"; stoul passes over the blank that follows.
    return at == std::string::npos ? 0 : std::stoul(status.substr(at + 8));
}

// Children of this process, running or ended but not yet reaped.
std::size_t children()
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string stat = readText(entry.path() / "stat");
        // The program's name stands in parentheses and may itself contain one, hence the search
        // from the end. In "12 (sh) S 7" the bracket is at 6 and the parent's id at 10, which is
        // close + 4.
        auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        if (std::atol(stat.c_str() + close + 4) == ::getpid())
            ++count;
    }
    return count;
}

} // namespace

// A burst of opens costs no thread per opener, and every opener is reaped.
TEST_F(OpenURLTest, ABurstOfOpenersIsReapedWithoutAThreadEach)
{
    // Half a second keeps the openers alive while the threads are counted.
    auto slow = folder_.write("slow-open", "#!/bin/sh\nsleep 0.5\n", true);
    ScopedEnvironmentVariable opener {"LIVE_ACTIVITIES_OPENER", slow.string()};
    ASSERT_TRUE(openURL("https://example.com/warm-up").started); // the reaper's own thread starts once
    std::size_t threads = threadsOfThisProcess();
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(openURL("https://example.com/" + std::to_string(i)).started);
    EXPECT_LE(threadsOfThisProcess(), threads);
    // Guards the comparison above: it would prove little had all openers already gone.
    EXPECT_GT(children(), 0u);
    EXPECT_TRUE(eventually([] { return children() == 0; }, std::chrono::seconds(20)));
}
