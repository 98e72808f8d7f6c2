// Confinement on Linux: no-new-privs, Landlock and a seccomp filter. What
// each layer allows and why is in Sandbox.h.

#include "Sandbox/Sandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace platform::sandbox {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif
#else
constexpr bool underAddressSanitizer = false;
#endif

std::string failed(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// ---- Landlock

// The ruleset attributes as the kernel reads them today. The C library's
// headers may describe an older ABI; the kernel accepts this longer form as
// long as the fields it does not know are zero, which the ABI checks below
// see to.
struct RulesetAttributes {
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};

constexpr std::uint64_t fsExecute = 1ULL << 0;
constexpr std::uint64_t fsWriteFile = 1ULL << 1;
constexpr std::uint64_t fsRemoveDir = 1ULL << 4;
constexpr std::uint64_t fsRemoveFile = 1ULL << 5;
constexpr std::uint64_t fsMakeAny = (1ULL << 6) | (1ULL << 7) | (1ULL << 8) | (1ULL << 9) | (1ULL << 10) |
    (1ULL << 11) | (1ULL << 12); // character device, folder, file, socket, fifo, block device, link
constexpr std::uint64_t fsRefer = 1ULL << 13; // ABI 2
constexpr std::uint64_t fsTruncate = 1ULL << 14; // ABI 3
constexpr std::uint64_t netBindTcp = 1ULL << 0; // ABI 4
constexpr std::uint64_t netConnectTcp = 1ULL << 1; // ABI 4
constexpr std::uint64_t scopeAbstractUnixSocket = 1ULL << 0; // ABI 6
constexpr std::uint64_t scopeSignal = 1ULL << 1; // ABI 6

long landlockAbi()
{
    return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
}

// ---- seccomp

using Filter = std::unique_ptr<void, decltype(&seccomp_release)>;

// Adds an allow rule for `name` with `conditions`; a system call this
// architecture does not have is no rule at all.
int allow(scmp_filter_ctx filter, const char* name, std::initializer_list<scmp_arg_cmp> conditions = {})
{
    const int number = seccomp_syscall_resolve_name(name);
    if (number == __NR_SCMP_ERROR || number < 0)
        return 0;
    return seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, number, static_cast<unsigned>(conditions.size()),
        conditions.size() ? conditions.begin() : nullptr);
}

// Every system call a confined process may make with any arguments.
constexpr const char* anyArguments[] = {
    // Reading what it opened, and closing it.
    "read", "readv", "pread64", "preadv", "preadv2", "lseek", "close", "close_range",
    // Looking at paths and folders.
    "fstat", "newfstatat", "stat", "lstat", "statx", "fstatfs", "statfs", "getdents64", "getdents",
    "readlink", "readlinkat", "access", "faccessat", "faccessat2", "getcwd",
    // Memory.
    "brk", "mmap", "munmap", "mremap", "madvise", "mprotect",
    // Waiting, time, threads' bookkeeping the C library does.
    "futex", "set_robust_list", "rseq", "sched_yield", "sched_getaffinity", "nanosleep", "clock_nanosleep",
    "clock_gettime", "clock_getres", "gettimeofday", "time", "restart_syscall", "poll", "ppoll",
    // Signals to itself.
    "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack",
    // Who and where it is.
    "getpid", "gettid", "getppid", "getuid", "geteuid", "getgid", "getegid", "getresuid", "getresgid",
    "getgroups", "uname", "sysinfo", "getrlimit", "getrandom",
    // The end.
    "exit", "exit_group"};

// What AddressSanitizer's leak check at exit needs on top: a tracer that
// shares the process's memory, stops and reads its threads, and reports.
constexpr const char* leakCheckOnly[] = {"ptrace", "wait4", "waitid", "prctl", "pipe2", "pipe", "kill",
    "tgkill", "tkill", "write", "writev", "pwrite64"};

bool buildAndLoadFilter(std::string& problem)
{
    Filter filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)), &seccomp_release);
    if (!filter) {
        problem = "seccomp_init failed";
        return false;
    }
    auto* f = filter.get();
    int rc = 0;
    auto add = [&](const char* name, std::initializer_list<scmp_arg_cmp> conditions = {}) {
        if (rc == 0) {
            rc = allow(f, name, conditions);
            if (rc < 0)
                problem = failed((std::string("seccomp rule for ") + name).c_str(), -rc);
        }
    };

    for (const char* name : anyArguments)
        add(name);

    // Opening for reading only: none of the flags that write, create,
    // truncate or make a temporary file.
    constexpr scmp_datum_t writingFlags =
        O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
    add("openat", {SCMP_A2(SCMP_CMP_MASKED_EQ, writingFlags, 0)});
    add("open", {SCMP_A1(SCMP_CMP_MASKED_EQ, writingFlags, 0)});

    // Writing to the standard streams only.
    for (const char* name : {"write", "writev", "pwrite64", "pwritev", "pwritev2"})
        for (scmp_datum_t fd : {STDOUT_FILENO, STDERR_FILENO})
            add(name, {SCMP_A0(SCMP_CMP_EQ, fd)});

    // A descriptor's flags, read and set; never a copy of a descriptor
    // (F_DUPFD), which would let one opened elsewhere take the number of a
    // standard stream and be written through it.
    for (scmp_datum_t command : {F_GETFD, F_SETFD, F_GETFL, F_SETFL})
        add("fcntl", {SCMP_A1(SCMP_CMP_EQ, command)});

    // Is a stream a terminal; reading resource limits without changing them;
    // raising a signal (abort) to itself.
    add("ioctl", {SCMP_A1(SCMP_CMP_EQ, TCGETS)});
    add("prlimit64", {SCMP_A2(SCMP_CMP_EQ, 0)});
    const auto self = static_cast<scmp_datum_t>(::getpid());
    add("tgkill", {SCMP_A0(SCMP_CMP_EQ, self)});
    add("kill", {SCMP_A0(SCMP_CMP_EQ, self)});

    if constexpr (underAddressSanitizer) {
        add("clone", {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_VM, CLONE_VM)});
        for (const char* name : leakCheckOnly)
            add(name);
    }
    if (rc < 0)
        return false;

    // Also sets no-new-privs, which it already is.
    if (int loaded = seccomp_load(f); loaded < 0) {
        problem = failed("seccomp_load", -loaded);
        return false;
    }
    return true;
}

} // namespace

int landlockVersion()
{
    const long abi = landlockAbi();
    return abi > 0 ? static_cast<int>(abi) : 0;
}

bool closeInheritedDescriptors(std::string& problem)
{
    // Whatever the starting process left open (a log, a socket, a file it
    // writes) is nothing this process chose to hold.
    if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
        problem = failed("close_range", errno);
        return false;
    }
    return true;
}

bool forbidNewPrivileges(std::string& problem)
{
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        problem = failed("PR_SET_NO_NEW_PRIVS", errno);
        return false;
    }
    return true;
}

bool restrictWithLandlock(std::string& problem)
{
    const long abi = landlockAbi();
    if (abi < 1) {
        // No Landlock in this kernel, or switched off at boot.
        if (errno == ENOSYS || errno == EOPNOTSUPP)
            return false;
        problem = failed("Landlock's version", errno);
        return false;
    }
    RulesetAttributes attributes;
    attributes.handledAccessFs = fsExecute | fsWriteFile | fsRemoveDir | fsRemoveFile | fsMakeAny;
    if (abi >= 2)
        attributes.handledAccessFs |= fsRefer;
    if (abi >= 3)
        attributes.handledAccessFs |= fsTruncate;
    if (abi >= 4)
        attributes.handledAccessNet = netBindTcp | netConnectTcp;
    if (abi >= 6)
        attributes.scoped = scopeAbstractUnixSocket | scopeSignal;

    // No rules: what the ruleset handles is refused everywhere.
    const int ruleset =
        static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset < 0) {
        problem = failed("landlock_create_ruleset", errno);
        return false;
    }
    const bool restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    if (!restricted)
        problem = failed("landlock_restrict_self", errno);
    ::close(ruleset);
    return restricted;
}

bool filterSystemCalls(std::string& problem)
{
    return buildAndLoadFilter(problem);
}

Confinement confineProcess()
{
    Confinement c;
    if (!closeInheritedDescriptors(c.problem))
        return c;
    if (!forbidNewPrivileges(c.problem))
        return c;
    c.landlocked = restrictWithLandlock(c.problem);
    if (!c.landlocked && !c.problem.empty())
        return c;
    c.confined = filterSystemCalls(c.problem);
    return c;
}

} // namespace platform::sandbox
