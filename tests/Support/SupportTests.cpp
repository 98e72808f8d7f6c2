// The shared test support itself, where a fault would hide in every test
// that uses it: a child that writes much, a child a signal ends, the
// environment a child sees, and guards that put things back.

#include "tests/Support/ChildProcess.h"
#include "tests/Support/ScopedEnvironment.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace test_support;
namespace fs = std::filesystem;

TEST(ChildProcess, RunKeepsEveryStreamWholeAndTheStatusAsAShellShowsIt)
{
    // More than a pipe holds, on both streams, before anyone reads.
    auto big = ChildProcess::run(
        {"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; exit 3"});
    EXPECT_EQ(big.status, 3);
    EXPECT_EQ(big.out.size(), 300000u);
    EXPECT_EQ(big.err.size(), 200000u);

    auto killed = ChildProcess::run({"/bin/sh", "-c", "kill -9 $$"});
    EXPECT_EQ(killed.status, 128 + SIGKILL);

    auto input = ChildProcess::run({"/bin/cat"}, {.input = "given\ntext"});
    EXPECT_EQ(input.out, "given\ntext");

    auto late = ChildProcess::run({"/bin/sleep", "30"}, {}, std::chrono::milliseconds(50));
    EXPECT_FALSE(late.status);

    EXPECT_FALSE(ChildProcess::run({"/no/such/program"}).status);
}

TEST(ChildProcess, TheEnvironmentAndFolderAreTheTestsOwn)
{
    TemporaryFolder folder("support");
    ScopedEnvironmentVariable inherited("SUPPORT_TEST_VALUE", "inherited");
    auto seen = ChildProcess::run({"/bin/sh", "-c", "pwd; env | grep ^SUPPORT_TEST_VALUE="},
        {.environment = {"SUPPORT_TEST_VALUE=given"}, .folder = folder.path()});
    EXPECT_EQ(seen.out, fs::canonical(folder.path()).string() + "\nSUPPORT_TEST_VALUE=given\n");
}

TEST(ChildProcess, AnInteractiveChildAnswersLineByLineUntilItsInputEnds)
{
    ChildProcess cat({"/bin/cat"}, {.interactive = true});
    ASSERT_TRUE(cat.started());
    ASSERT_TRUE(cat.send("one\ntwo\nthr"));
    EXPECT_EQ(cat.readLine(), "one");
    EXPECT_EQ(cat.readLine(), "two");
    EXPECT_FALSE(cat.readLine(std::chrono::milliseconds(50))); // no whole line yet
    EXPECT_TRUE(cat.running());
    cat.send("ee\n");
    EXPECT_EQ(cat.readLine(), "three");
    cat.closeInput();
    EXPECT_FALSE(cat.readLine());
    EXPECT_EQ(cat.wait(), 0);
    EXPECT_FALSE(cat.send("late\n"));
}

TEST(ScopedGuards, PutBackWhatTheyChanged)
{
    fs::path kept;
    ::unsetenv("SUPPORT_TEST_UNSET");
    {
        TemporaryFolder folder;
        kept = folder.write("a/b/file", "text");
        EXPECT_EQ(readText(kept), "text");
        ScopedEnvironmentVariable set("SUPPORT_TEST_UNSET", "x");
        EXPECT_STREQ(std::getenv("SUPPORT_TEST_UNSET"), "x");
        ScopedEnvironmentVariable unset("HOME", std::nullopt);
        EXPECT_EQ(std::getenv("HOME"), nullptr);
    }
    EXPECT_FALSE(fs::exists(kept.parent_path().parent_path().parent_path()));
    EXPECT_EQ(std::getenv("SUPPORT_TEST_UNSET"), nullptr);
    EXPECT_NE(std::getenv("HOME"), nullptr);
}
