#pragma once
// Starting and waiting for other programs in tests, without a shell and
// without fixed sleeps: every wait polls for its outcome until a deadline.

#include "tests/Support/ChildEnvironment.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct Child {
    pid_t pid = -1;
    int out = -1; // the child's standard output
    int err = -1; // the child's standard error
};

// Starts `argv` with this process's environment, `env` added or replacing.
inline Child spawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env = {})
{
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envText = childEnvironment(env);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    Child child;
    if (::posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    child.out = outPipe[0];
    child.err = errPipe[0];
    return child;
}

// Reads from `fd` until end of file or the deadline.
inline std::string readAll(int fd, std::chrono::steady_clock::time_point deadline, bool stopAtNewline = false)
{
    std::string text;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (stopAtNewline && text.find('\n') != std::string::npos)
            break;
    }
    return text;
}

// The exit status, or none when the child had not exited by the deadline
// (it is then killed).
inline std::optional<int> waitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

struct Finished {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// Runs a program to its end and collects what it wrote.
inline Finished run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
    std::chrono::seconds bound = std::chrono::seconds(60))
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    Child child = spawnChild(argv, env);
    Finished f;
    if (child.pid < 0)
        return f;
    f.out = readAll(child.out, deadline);
    f.err = readAll(child.err, deadline);
    f.status = waitForExit(child.pid, deadline);
    ::close(child.out);
    ::close(child.err);
    return f;
}
