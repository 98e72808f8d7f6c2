#include "App/InstanceLock.h"

#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using platform::InstanceLock;
using Outcome = InstanceLock::Outcome;
namespace fs = std::filesystem;

TEST(InstanceLock, TheFirstHoldsItUntilItLetsGoAndTheNextFindsItTaken)
{
    test_support::TemporaryFolder folder {"instance-lock"};
    const auto path = folder / ".lock";
    {
        auto first = InstanceLock::tryTake(path);
        EXPECT_EQ(first.outcome(), Outcome::held);
        // Each take opens the file anew, so a second one in this process
        // meets the first as a second process would.
        EXPECT_EQ(InstanceLock::tryTake(path).outcome(), Outcome::heldElsewhere);
        auto moved = std::move(first); // still held
        EXPECT_EQ(InstanceLock::tryTake(path).outcome(), Outcome::heldElsewhere);
    }
    EXPECT_EQ(InstanceLock::tryTake(path).outcome(), Outcome::held);
    EXPECT_TRUE(fs::is_regular_file(path)); // left in place
}

TEST(InstanceLock, NothingButAPlainFileIsOpenedAsTheLock)
{
    test_support::TemporaryFolder folder {"instance-lock"};
    const auto target = folder / "target";
    fs::create_symlink(target, folder / "link");
    fs::create_directory(folder / "folder");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    for (const char* name : {"link", "folder", "fifo"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(InstanceLock::tryTake(folder / name).outcome(), Outcome::unavailable);
    }
    EXPECT_FALSE(fs::exists(target)); // the link was not followed
    EXPECT_EQ(InstanceLock::tryTake(folder / "missing" / ".lock").outcome(), Outcome::unavailable);
}
