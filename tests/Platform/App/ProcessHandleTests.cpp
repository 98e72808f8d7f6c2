#include "App/ProcessHandle.h"

#include "tests/Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

using platform::ProcessHandle;
using test_support::ChildProcess;

namespace {

// Starts a process that sleeps, with the id `pid` if the system lets us ask
// for one (clone3's set_tid, which takes privileges in the process's
// namespace); -1 with errno otherwise.
pid_t sleeperWithId(pid_t pid)
{
    clone_args arguments {};
    arguments.exit_signal = SIGCHLD;
    arguments.set_tid = reinterpret_cast<std::uintptr_t>(&pid);
    arguments.set_tid_size = 1;
    const long child = ::syscall(SYS_clone3, &arguments, sizeof arguments);
    if (child == 0) {
        char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("1000"), nullptr};
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    return static_cast<pid_t>(child);
}

void reap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

TEST(ProcessHandle, FollowsTheProcessItTookHoldOfUntilItExits)
{
    ChildProcess child({"/bin/sleep", "1000"});
    ASSERT_TRUE(child.started());
    const auto handle = ProcessHandle::take(child.pid());
    EXPECT_TRUE(handle.alive());
    child.kill(SIGKILL);
    ASSERT_TRUE(child.wait());
    EXPECT_FALSE(handle.alive());
}

TEST(ProcessHandle, AProcessAlreadyGoneWhenTakenIsGone)
{
    ChildProcess exited({"/bin/true"});
    ASSERT_EQ(exited.wait(), 0);
    EXPECT_FALSE(ProcessHandle::take(exited.pid()).alive());
    EXPECT_FALSE(ProcessHandle::take(0).alive());
    EXPECT_FALSE(ProcessHandle::take(-1).alive());
}

TEST(ProcessHandle, AnExitedButUnreapedProcessIsGone)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    const auto handle = ProcessHandle::take(child);
    // Not reaped: it stays a zombie, which a probe by number finds.
    siginfo_t info {};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(::kill(child, 0), 0);
    EXPECT_FALSE(handle.alive());
    ::waitpid(child, nullptr, 0);
}

// The fault this type exists for: the number given to another process.
TEST(ProcessHandle, AnotherProcessWithTheSameIdIsNotTheOneTakenHoldOf)
{
    ChildProcess first({"/bin/sleep", "1000"});
    ASSERT_TRUE(first.started());
    const pid_t id = first.pid();
    const auto handle = ProcessHandle::take(id);
    first.kill(SIGKILL);
    ASSERT_TRUE(first.wait());

    const pid_t second = sleeperWithId(id);
    if (second < 0 && (errno == EPERM || errno == ENOSYS || errno == E2BIG))
        GTEST_SKIP() << "cannot ask for a process id here: " << std::strerror(errno);
    ASSERT_EQ(second, id) << std::strerror(errno);
    EXPECT_EQ(::kill(id, 0), 0); // the number names a live process again
    EXPECT_FALSE(handle.alive());
    EXPECT_TRUE(ProcessHandle::take(id).alive()); // a new hold is on the new one
    reap(second);
}
