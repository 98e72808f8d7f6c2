// A program that confines itself, then tries one thing and says on its
// standard output whether the kernel let it: "allowed", or "denied" and
// the error (on standard error for an action that closes standard output).
// Usage: sandbox_probe all|landlock ACTION [PATH]
// `all` is the whole confinement Glimmerpane uses; `landlock` that layer
// alone (the probe exits 77 where the kernel has no Landlock).

#include "Sandbox/Sandbox.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The descriptor a probe of write-through-inherited is started with.
constexpr int inherited = 7;

// The outcome of a call that returns -1 and sets errno on failure.
int say(long result)
{
    if (result < 0)
        std::printf("denied %s\n", strerrorname_np(errno));
    else
        std::printf("allowed\n");
    return 0;
}

int tryAction(const std::string& action, const char* path)
{
    if (action == "socket-inet")
        return say(::socket(AF_INET, SOCK_STREAM, 0));
    if (action == "socket-unix")
        return say(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (action == "socketpair") {
        int pair[2];
        return say(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    }
    if (action == "connect-tcp") {
        // A port nobody listens on: refused when the connection may be
        // tried, denied when confinement forbids trying.
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return say(s);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int r = ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (r < 0 && errno == ECONNREFUSED)
            return say(0);
        return say(r);
    }
    if (action == "create-file")
        return say(::open(path, O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (action == "open-for-writing")
        return say(::open(path, O_WRONLY));
    if (action == "truncate")
        return say(::truncate(path, 0));
    if (action == "make-folder")
        return say(::mkdir(path, 0700));
    if (action == "remove")
        return say(::unlink(path));
    if (action == "rename")
        return say(::rename(path, (std::string(path) + ".renamed").c_str()));
    if (action == "read-file") {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        char byte;
        return say(fd < 0 ? fd : ::read(fd, &byte, 1));
    }
    if (action == "list-folder") {
        DIR* dir = ::opendir(path);
        const bool listed = dir && ::readdir(dir);
        if (dir)
            ::closedir(dir);
        return say(listed ? 0 : -1);
    }
    if (action == "write-stdout")
        return say(::write(STDOUT_FILENO, "", 0));
    if (action == "fork") {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        if (child > 0)
            ::waitpid(child, nullptr, 0);
        return say(child);
    }
    if (action == "dup-stderr")
        return say(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    if (action == "descriptor-flags")
        return say(::fcntl(STDOUT_FILENO, F_GETFD) < 0 || ::fcntl(STDIN_FILENO, F_GETFL) < 0 ? -1 : 0);
    if (action == "write-through-inherited") {
        // The descriptor that the probe was started with as 7, given the
        // number of standard output, then written: were that allowed, the
        // write would land in the file that 7 was open on.
        ::close(STDOUT_FILENO);
        const int copy = ::fcntl(inherited, F_DUPFD, STDOUT_FILENO);
        const long wrote = copy < 0 ? copy : ::write(copy, "escaped\n", 8);
        // Standard output is gone: the outcome goes to standard error.
        if (wrote < 0)
            std::fprintf(stderr, "denied %s\n", strerrorname_np(errno));
        else
            std::fprintf(stderr, "allowed\n");
        return 0;
    }
    if (action == "exec") {
        char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
        return say(::execv(argv[0], argv));
    }
    std::fprintf(stderr, "sandbox_probe: unknown action %s\n", action.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: sandbox_probe all|landlock ACTION [PATH]\n");
        return 2;
    }
    const std::string layer = argv[1];
    // A file left open for appending by whoever starts the process, as a
    // parent that forgets close-on-exec leaves one.
    if (std::string(argv[2]) == "write-through-inherited") {
        const int fd = ::open(argc > 3 ? argv[3] : "", O_WRONLY | O_APPEND);
        if (fd < 0 || ::dup2(fd, inherited) != inherited)
            return 1;
        if (fd != inherited)
            ::close(fd);
    }
    if (layer == "all") {
        const auto confinement = platform::sandbox::confineProcess();
        if (!confinement.confined) {
            std::fprintf(stderr, "sandbox_probe: %s\n", confinement.problem.c_str());
            return 1;
        }
    } else if (layer == "landlock") {
        std::string problem;
        if (!platform::sandbox::forbidNewPrivileges(problem))
            return 1;
        if (!platform::sandbox::restrictWithLandlock(problem)) {
            std::fprintf(stderr, "sandbox_probe: %s\n", problem.empty() ? "no Landlock" : problem.c_str());
            return problem.empty() ? 77 : 1;
        }
    } else {
        return 2;
    }
    return tryAction(argv[2], argc > 3 ? argv[3] : "");
}
