#include "Foundation/File.h"

#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using platform::File;
using platform::FileError;
using platform::FileStatus;

namespace {

class FileTest : public testing::Test {
protected:
    test_support::TemporaryFolder temporary {"file-tests"};
    fs::path folder = temporary.path();

    fs::path put(const std::string& name, const std::string& bytes)
    {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    }
    std::string contents(const fs::path& path) { return test_support::readText(path); }
};

TEST_F(FileTest, ReadsARegularFileUpToItsBound)
{
    EXPECT_EQ(File::readRegularFile(put("four", "abcd"), 4).value(), "abcd");
    EXPECT_EQ(File::readRegularFile(put("empty", ""), 4).value(), "");
    EXPECT_EQ(File::readRegularFile(put("five", "abcde"), 4).error().kind, FileError::Kind::tooLarge);
    // A bound past one buffer's worth still reads the whole file.
    const std::string big(100000, 'x');
    EXPECT_EQ(File::readRegularFile(put("big", big), big.size()).value(), big);
    // A pseudo-file says it is empty and is not: it is read to its end.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string cmdline {std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(cmdline.empty());
    EXPECT_EQ(File::readRegularFile("/proc/self/cmdline", 1 << 20).value(), cmdline);
}

// Each of these would hang, or be read without end, by a plain read.
// Where a read would update the access time (it is older than the last
// change, which even relatime updates), a read of our own file leaves it.
TEST_F(FileTest, AReadLeavesTheAccessTimeOfOurOwnFileAlone)
{
    const auto path = put("state", "{}");
    struct stat before { };
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const timespec times[2] = {{before.st_mtim.tv_sec - 3600, 0}, {UTIME_OMIT, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(File::readRegularFile(path, 16).value(), "{}");
    struct stat after { };
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_mtim.tv_sec - 3600);
}

TEST_F(FileTest, AnythingButARegularFileIsRefusedWithoutBlocking)
{
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_directory(folder / "folder");
    fs::create_symlink("/dev/zero", folder / "zero");
    for (const char* name : {"fifo", "folder", "zero"}) {
        SCOPED_TRACE(name);
        const auto read = File::readRegularFile(folder / name, 1 << 20);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, FileError::Kind::notRegularFile);
    }
    const auto missing = File::readRegularFile(folder / "missing", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (FileError {FileError::Kind::system, ENOENT}));
    EXPECT_EQ(missing.error().description(), std::strerror(ENOENT));
}

TEST_F(FileTest, AReadOfAGrowingFileStopsPastTheBound)
{
    // /dev/zero stands in for a file that never ends; read through an open
    // descriptor the bound still holds.
    auto zero = File::open("/dev/zero", File::Mode::read);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->readAll(4096).error().kind, FileError::Kind::tooLarge);
}

TEST_F(FileTest, AppendExistingNeverCreatesAndAddsAtTheEnd)
{
    EXPECT_EQ(File::open(folder / "log", File::Mode::appendExisting).error().code, ENOENT);
    EXPECT_FALSE(fs::exists(folder / "log"));

    const auto log = put("log", "one\n");
    {
        auto file = File::open(log, File::Mode::appendExisting);
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->write("two\n"));
    }
    EXPECT_EQ(contents(log), "one\ntwo\n");
}

TEST_F(FileTest, CreateExclusiveRefusesAnythingInThePlace)
{
    {
        auto made = File::open(folder / "new", File::Mode::createExclusive, File::Links::refuse, 0600);
        ASSERT_TRUE(made);
        EXPECT_FALSE(made->write("x"));
    }
    EXPECT_EQ(contents(folder / "new"), "x");
    EXPECT_EQ(fs::status(folder / "new").permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(File::open(folder / "new", File::Mode::createExclusive).error().code, EEXIST);

    // A dangling link is not followed to create its target.
    fs::create_symlink(folder / "target", folder / "link");
    EXPECT_EQ(File::open(folder / "link", File::Mode::createExclusive).error().code, EEXIST);
    EXPECT_FALSE(fs::exists(folder / "target"));
}

TEST_F(FileTest, RefusedLinksAreNotFollowedAndStatusSeesTheLinkItself)
{
    const auto target = put("target", std::string(100, 'x'));
    fs::create_symlink(target, folder / "link");

    EXPECT_EQ(
        File::open(folder / "link", File::Mode::appendExisting, File::Links::refuse).error().code, ELOOP);
    EXPECT_EQ(File::open(folder / "link", File::Mode::read, File::Links::refuse).error().code, ELOOP);
    EXPECT_TRUE(File::open(folder / "link", File::Mode::read, File::Links::follow));

    const auto link = File::linkStatus(folder / "link");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->type, FileStatus::Type::symbolicLink);
    EXPECT_EQ(link->size, target.string().size());

    // Removing the entry takes the link away, not its target; never a folder.
    EXPECT_TRUE(File::removeEntry(folder / "link"));
    EXPECT_FALSE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(contents(target), std::string(100, 'x'));
    fs::create_directory(folder / "folder");
    EXPECT_FALSE(File::removeEntry(folder / "folder"));
    EXPECT_TRUE(fs::is_directory(folder / "folder"));
}

} // namespace
