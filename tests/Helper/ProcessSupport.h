#pragma once
// Starting our programs from tests: a child with its own environment,
// working folder and captured standard streams, and waiting for outcomes
// with generous bounds instead of fixed sleeps.

#include "tests/Support/ChildEnvironment.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace process_support {

namespace fs = std::filesystem;

inline fs::path makeTempFolder(const std::string& stem)
{
    std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data());
}

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// This process's environment with XDG_RUNTIME_DIR replaced.
inline std::vector<std::string> environmentWith(const fs::path& runtime)
{
    return childEnvironment({"XDG_RUNTIME_DIR=" + runtime.string()});
}

inline std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Polls `done` until it holds or `limit` passes; a short pause between polls
// keeps the loop from starving the programs it waits for.
inline bool eventually(
    const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class Child {
public:
    // Starts `arguments` (argument 0 is the program's path) in `folder`, with
    // standard output and error going to files there-beside.
    Child(std::vector<std::string> arguments, std::vector<std::string> environment, const fs::path& folder,
        const fs::path& streams)
        : out_(streams.string() + ".out")
        , err_(streams.string() + ".err")
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(
            &actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(
            &actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        auto argv = pointers(arguments);
        auto envp = pointers(environment);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (running())
            ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(30));
    }

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // Reaps the child if it has exited; true while it still runs.
    bool running()
    {
        if (pid_ <= 0 || status_)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return false;
        }
        return true;
    }

    // The raw wait status once the child has exited within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        eventually([&] { return !running(); }, limit);
        return status_;
    }

    bool exitedWithZero(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        auto status = wait(limit);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

    void kill(int signal)
    {
        if (running())
            ::kill(pid_, signal);
    }

    std::string standardOutput() const { return readFile(out_); }
    std::string standardError() const { return readFile(err_); }

    // How many descriptors the child holds open now.
    std::size_t openDescriptors() const
    {
        std::size_t n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    }

private:
    fs::path out_;
    fs::path err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a program to its end and returns its standard output.
inline std::string capture(std::vector<std::string> arguments, std::vector<std::string> environment)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    pid_t pid = -1;
    const bool spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    char buffer[8192];
    for (ssize_t n; spawned && (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (spawned)
        ::waitpid(pid, nullptr, 0);
    return out;
}

} // namespace process_support
