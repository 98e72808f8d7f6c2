#pragma once
// Starting our programs from tests, without a shell: a child with the
// environment, working folder and standard input a test gives it, whose
// standard output and error are kept whole for the test to read at any
// time (in memory files, so a child never blocks on a full pipe however
// much it writes). Every wait is bounded and polls for its outcome.

#include "tests/Support/ChildEnvironment.h"

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// The program of that name in a folder of $PATH, as a shell would find it;
// none when it is not installed.
std::optional<std::string> programOnPath(const std::string& program);

struct ChildOptions {
    // NAME=value pairs in place of this process's own NAME, if any.
    std::vector<std::string> environment {};
    // The child's working folder; empty for this process's.
    std::filesystem::path folder {};
    // The child's standard input, read to its end.
    std::string input {};
    // Standard input is a pipe that send() writes to, until closeInput().
    bool interactive = false;
};

// What a program that ran to its end left: its status (none when it did
// not end in time), its standard output and its standard error.
struct ChildOutcome {
    std::optional<int> status;
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // Starts `arguments`; argument 0 is the program's path.
    explicit ChildProcess(std::vector<std::string> arguments, ChildOptions options = {});
    // A child still running is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs a program to its end, or for at most `limit` (it is then killed).
    static ChildOutcome run(std::vector<std::string> arguments, ChildOptions options = {},
        std::chrono::milliseconds limit = std::chrono::seconds(60));

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Reaps the child if it has ended; true while it still runs.
    bool running();
    // The exit status, as a shell shows it (128 + the signal for a child a
    // signal ended), once the child has ended within `limit`; none if not.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
    void kill(int signal = SIGKILL);

    // Writes to an interactive child's standard input; false if it cannot.
    bool send(std::string_view text);
    // Ends an interactive child's standard input.
    void closeInput();

    // The next line of standard output not read so far, without its line
    // feed; none once the child has ended without writing another whole
    // line, or when `limit` passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(30));

    // All the child has written so far.
    std::string standardOutput() const;
    std::string standardError() const;

    // How many descriptors the child holds open now.
    std::size_t openDescriptors() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    int input_ = -1; // our end of an interactive child's standard input
    int out_ = -1;
    int err_ = -1;
    std::size_t lineOffset_ = 0; // how much of the output readLine has handed out
};

} // namespace test_support
