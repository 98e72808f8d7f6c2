// The child-process type of the shared test support; see ChildProcess.h.

#include "tests/Support/ChildProcess.h"

#include "tests/Support/Eventually.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace test_support {

// Tries the folders of PATH in order, so the first executable match wins. An unset PATH acts like
// an empty one and gives none; empty entries are skipped.
std::optional<std::string> programOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0)
            return (fs::path(dir) / program).string();
    return std::nullopt;
}

namespace {

// The descriptor is close-on-exec, so a child keeps only the copies that the spawn's dup2 actions
// make as its descriptors 0 to 2.
int memoryFile(const char* name)
{
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "memfd_create");
    return fd;
}

// Reads with pread because the child's stdout or stderr shares this file's offset: moving it here
// would change where the child writes next. A `from` at the end of the file gives an empty string.
std::string contentOf(int fd, std::size_t from = 0)
{
    std::string text;
    char buffer[65536];
    for (auto offset = static_cast<off_t>(from);;) {
        const auto n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

// The result points into `texts`, which must stay alive and unchanged while it is used. The
// closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

void closeIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> arguments, ChildOptions options)
{
    out_ = memoryFile("child-stdout");
    err_ = memoryFile("child-stderr");
    int input = -1; // the child's end of its standard input
    if (options.interactive) {
        // A child that ends early must fail the test that writes to it, not
        // end the test process with SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
        // Both ends are close-on-exec. If the child inherited the writing end, it would never see
        // the end of its input after closeInput().
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe2");
        input = ends[0];
        input_ = ends[1];
    } else {
        input = memoryFile("child-stdin");
        // A write may take only part of the text, so `done` counts what has gone in. The child
        // shares the file's offset, hence the rewind afterwards: without it, the child would start
        // reading at the end.
        for (std::size_t done = 0; done < options.input.size();) {
            const auto n = ::write(input, options.input.data() + done, options.input.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw std::system_error(errno, std::generic_category(), "writing the child's input");
            done += static_cast<std::size_t>(n);
        }
        ::lseek(input, 0, SEEK_SET);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_, STDERR_FILENO);
    if (!options.folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
    auto environment = childEnvironment(options.environment);
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    // posix_spawn returns its error instead of setting errno. A pid of -1 makes started() false
    // and keeps the later waits and kills from acting on it.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input);
}

// running() may reap the child and set `status_`; the blocking waitpid is only for one not yet
// reaped, such as the child just killed.
ChildProcess::~ChildProcess()
{
    closeInput();
    if (running())
        ::kill(pid_, SIGKILL);
    if (pid_ > 0 && !status_)
        ::waitpid(pid_, nullptr, 0);
    closeIfOpen(out_);
    closeIfOpen(err_);
}

ChildOutcome ChildProcess::run(
    std::vector<std::string> arguments, ChildOptions options, std::chrono::milliseconds limit)
{
    ChildProcess child(std::move(arguments), std::move(options));
    ChildOutcome outcome;
    if (!child.started())
        return outcome;
    outcome.status = child.wait(limit);
    // The outcome keeps no status even though the killed child gets one of its own. Waiting again
    // reaps it before its output is read, so what it wrote up to then is still returned.
    if (!outcome.status) {
        child.kill(SIGKILL);
        child.wait();
    }
    outcome.out = child.standardOutput();
    outcome.err = child.standardError();
    return outcome;
}

// The one place that records `status_`. Once that is set the pid is no longer asked about, as the
// system may reuse it. An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
bool ChildProcess::running()
{
    if (pid_ <= 0 || status_)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit)
{
    eventually([&] { return !running(); }, limit);
    return status_;
}

// Going through running() means that a reaped child's pid, or the -1 of a failed start, is never
// signalled.
void ChildProcess::kill(int signal)
{
    if (running())
        ::kill(pid_, signal);
}

// Loops because a pipe may accept only part of the text. Without an open input it returns false,
// even for empty text.
bool ChildProcess::send(std::string_view text)
{
    while (input_ >= 0 && !text.empty()) {
        const auto n = ::write(input_, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return input_ >= 0;
}

void ChildProcess::closeInput()
{
    closeIfOpen(input_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit)
{
    std::optional<std::string> line;
    eventually(
        [&] {
            // Whether it ran is asked first: what it wrote before it ended is
            // read after.
            const bool ended = !running();
            const auto unread = contentOf(out_, lineOffset_);
            if (const auto end = unread.find('\n'); end != std::string::npos) {
                line = unread.substr(0, end);
                // Moves past the line feed too: after "ab\ncd" the first call returns "ab" and
                // sets the offset to 3. The unfinished "cd" stays unread until its line feed
                // arrives.
                lineOffset_ += end + 1;
                return true;
            }
            return ended;
        },
        limit);
    return line;
}

std::string ChildProcess::standardOutput() const
{
    return contentOf(out_);
}

std::string ChildProcess::standardError() const
{
    return contentOf(err_);
}

// Counts the entries of the child's fd folder in /proc; if that cannot be opened, the result is 0.
std::size_t ChildProcess::openDescriptors() const
{
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

} // namespace test_support
