/*
 * Runs the widget extension as a child process joined by two pipes and trades one line for one
 * line with it. A request starts the child if none is running, writes the line, then collects
 * output in pending_ until a newline arrives or the deadline passes. A failed write, a timeout or
 * the end of the child's output leads to stop(), which sets pid_ back to -1; the next attempt or
 * request sees that and starts a new child. Calls block, and one must finish before another
 * begins.
 */
#include "Extension/ExtensionClient.h"

#include "Foundation/Bundle.h"
#include "Foundation/JsonWriter.h"

#include <boost/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform::extension {

namespace json = boost::json;

ExtensionClient::ExtensionClient(std::string executable, std::chrono::milliseconds timeout)
    : executable_(std::move(executable))
    , timeout_(timeout)
{
    // A write to an extension that has just died must fail with EPIPE, not
    // end this process.
    std::signal(SIGPIPE, SIG_IGN);
}

ExtensionClient::~ExtensionClient()
{
    stop();
}

Result<void> ExtensionClient::start()
{
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return Error {std::string("cannot make a pipe: ") + std::strerror(errno), errno};
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        // Saved first, because the closes below may change errno.
        const int code = errno;
        ::close(in[0]);
        ::close(in[1]);
        return Error {std::string("cannot make a pipe: ") + std::strerror(code), code};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies that dup2 makes on 0 and 1 do not carry close-on-exec and so survive into the
    // child, while the original pipe ends close there at exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char* argv[] = {executable_.data(), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, executable_.c_str(), &actions, nullptr, argv, environ);
    // The child's two ends are closed here next: if this process kept out[1] open, reading would
    // never report end of file after the child died.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return Error {"cannot start the widget extension " + executable_ + ": " + std::strerror(rc), rc};
    }
    // The members are set only after a successful spawn, so a failed start leaves pid_ at -1.
    pid_ = pid;
    toChild_ = in[1];
    fromChild_ = out[0];
    // Half an answer from an earlier process must not be joined to this one's output.
    pending_.clear();
    return {};
}

void ExtensionClient::stop()
{
    if (toChild_ >= 0)
        ::close(toChild_);
    if (fromChild_ >= 0)
        ::close(fromChild_);
    toChild_ = fromChild_ = -1;
    if (pid_ > 0) {
        // Closing its input ends a well-behaved extension; one that does not
        // end at once is stopped.
        for (int i = 0; i < 50; ++i) {
            // Up to 50 tries 2 ms apart give the child about 100 ms; the call that succeeds also
            // reaps it.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            ::usleep(2000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

ExtensionAnswer ExtensionClient::presentations(
    std::string_view attributesJson, std::string_view contentStateJson)
{
    boost::system::error_code ec;
    // Parsing both texts first refuses malformed input before a child is started or written to.
    json::value attributes = json::parse(attributesJson, ec);
    if (ec)
        return {std::nullopt, "the activity's attributes are not JSON"};
    json::value state = json::parse(contentStateJson, ec);
    if (ec)
        return {std::nullopt, "the activity's content state is not JSON"};
    json::object request;
    request["attributes"] = std::move(attributes);
    request["contentState"] = std::move(state);
    return this->request(platform::jsonText(request));
}

ExtensionAnswer ExtensionClient::request(const std::string& line)
{
    std::string message = line + "\n";
    // One retry: an extension that died since the last request is started
    // again once; one that fails on a fresh start is reported.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (pid_ < 0) {
            if (auto started = start(); !started)
                return {std::nullopt, started.error().description};
        }

        bool written = true;
        for (size_t done = 0; done < message.size();) {
            ssize_t n = ::write(toChild_, message.data() + done, message.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                written = false;
                break;
            }
            done += size_t(n);
        }
        if (!written) {
            stop();
            continue;
        }

        // Each attempt has its own deadline: with a timeout of 10 s, a child that dies after 9 s
        // still leaves its replacement the full 10 s.
        auto deadline = std::chrono::steady_clock::now() + timeout_;
        for (;;) {
            // One read may bring part of a line or more than one: from "ab\ncd" this returns "ab"
            // and keeps "cd" in pending_.
            if (auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string answer = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return {std::move(answer), {}};
            }
            // The cast drops fractions, so 0.4 ms left becomes 0 and counts as timed out.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // Ending the child keeps its late answer from being taken for the next request's.
                stop();
                return {std::nullopt, "the widget extension did not answer in time"};
            }
            pollfd p {fromChild_, POLLIN, 0};
            int r = ::poll(&p, 1, int(left.count()));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                continue; // the deadline check above decides
            char buf[65536];
            ssize_t n = ::read(fromChild_, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                stop();
                if (attempt == 0)
                    break; // died while answering: start it once more
                return {std::nullopt, "the widget extension ended without answering"};
            }
            pending_.append(buf, size_t(n));
        }
    }
    // Reached when the write fails on the second attempt.
    return {std::nullopt, "the widget extension ended without answering"};
}

std::string defaultExtensionPath()
{
    // A variable that is set but empty counts as unset.
    if (const char* path = std::getenv("LIVE_ACTIVITIES_EXTENSION"); path && *path)
        return path;
    return Bundle::auxiliaryExecutablePath("Glimmerpane").string();
}

} // namespace platform::extension
