#pragma once
// Confinement: a process gives up, for the rest of its life, everything but
// reading files and writing to the standard streams it was started with.
//
// Confining closes every descriptor but the standard streams first: one
// inherited from the starting process stays that process's.
//
// A confined process can still
//   - open files and folders for reading, list folders, stat and readlink
//     paths (icon themes, desktop entries, its own data), read and close
//     what it opened, and map files for reading;
//   - read standard input and write to standard output and error;
//   - allocate and free memory, use futexes, read clocks, sleep, ask for
//     random bytes, query its own ids and limits, handle and raise signals
//     to itself (abort), and exit.
// It can no longer
//   - open a file for writing, create, truncate, rename, link or remove
//     any file or folder, or change a file's mode or owner;
//   - create sockets of any family, so no network and no local peers;
//   - start a process or program (fork, vfork, clone, exec), trace
//     another, or gain privileges (no-new-privs, so nothing setuid helps);
//   - make any other system call: those fail with EPERM instead of ending
//     the process, so a call the list forgot shows up as an error a
//     developer can find, not as a crash.
//
// Three layers, each the kernel's own:
//   - PR_SET_NO_NEW_PRIVS, which the two others require;
//   - Landlock, where the kernel offers it: writing, making and removing
//     files anywhere is refused, and (from its fourth ABI) TCP binds and
//     connects, and (from its sixth) abstract UNIX sockets and signals to
//     processes outside the domain. Reading is left alone. A kernel
//     without Landlock skips this layer;
//   - a seccomp filter (built with libseccomp) that allows only the system
//     calls above: opens only without write, create, truncate or
//     temporary-file flags, writes only to descriptors 1 and 2, fcntl only
//     to read and set a descriptor's flags (no dup of any kind, so nothing
//     else can take the number 1 or 2), signals only to this process. System calls of another architecture's ABI
//     end the process (libseccomp's default for foreign architectures).
//
// Built with AddressSanitizer, the filter also lets the sanitizer's leak
// check at exit run: it starts a thread-like tracer (clone with shared
// memory), which stops and reads the process with ptrace, uses pipes to
// probe memory and writes its report to any descriptor. A normal build
// allows none of that.

#include <string>

namespace platform::sandbox {

struct Confinement {
    bool confined = false; // no new privileges and the system-call filter hold
    bool landlocked = false; // Landlock holds as well
    std::string problem; // why confined is false
};

// Confines this process and every thread it starts from now on. Call it
// once, after start-up, before the process reads any input it did not
// choose. When it fails, the process is in an unknown part of the way and
// should end.
Confinement confineProcess();

// The Landlock ABI version this kernel offers; 0 where it has none.
int landlockVersion();

// The layers one at a time, for tests that look at each alone; false with
// the reason in `problem`. restrictWithLandlock reports an unavailable
// Landlock as false with an empty problem.
bool closeInheritedDescriptors(std::string& problem);
bool forbidNewPrivileges(std::string& problem);
bool restrictWithLandlock(std::string& problem);
bool filterSystemCalls(std::string& problem);

} // namespace platform::sandbox
