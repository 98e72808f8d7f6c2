// Runs the real extension process and talks to it as the platform does: a
// request a line in, an answer a line out, one at a time.

#include "Foundation/JsonWriter.h"
#include "Widget/IslandLive.h"
#include "tests/Widget/States.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto deadline = std::chrono::seconds(20);

class Extension {
public:
    Extension()
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(GLIMMERPANE_BIN), nullptr};
        if (posix_spawn(&pid_, GLIMMERPANE_BIN, &actions, nullptr, argv, environ) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Extension()
    {
        closeInput();
        if (fromChild_ >= 0)
            close(fromChild_);
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void send(const std::string& line)
    {
        std::string data = line + "\n";
        ASSERT_EQ(write(toChild_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    void closeInput()
    {
        if (toChild_ >= 0)
            close(toChild_);
        toChild_ = -1;
    }

    // The next line of output, none at end of output or when the deadline
    // passes first.
    std::optional<std::string> readLine()
    {
        const auto until = Clock::now() + deadline;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            pollfd p {fromChild_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char chunk[65536];
            auto n = read(fromChild_, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The exit status, polled until the deadline; none if it did not end.
    std::optional<int> waitForExit()
    {
        const auto until = Clock::now() + deadline;
        while (Clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            poll(nullptr, 0, 10);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    bool exited_ = false;
    std::string buffer_;
};

std::string request(const ContentState& state)
{
    return toJsonText(
        json::object {{"attributes", IslandAttributes("Quenlark").write()}, {"contentState", state.write()}});
}

std::string expectedAnswer(const ContentState& state)
{
    auto drawn = IslandLive().body().presentations(IslandAttributes("Quenlark").write(), state.write());
    return platform::jsonText(std::get<platform::ui::ActivityPresentations>(drawn).toJson());
}

std::string errorOf(const std::string& answer)
{
    auto v = json::parse(answer);
    if (!v.is_object() || v.as_object().size() != 1 || !v.as_object().contains("error"))
        return "(not an error: " + answer + ")";
    return std::string(v.as_object().at("error").as_string());
}

} // namespace

TEST(GlimmerpaneProtocol, AnswersEachRequestInTurnAndGoesOnAfterABadOne)
{
    Extension extension;
    auto second = buildState();
    second.title = "Größe ✓ \"quoted\" \\ <b>";
    second.trail = "99%";
    second.appPath = std::string();

    const struct {
        std::string request;
        std::optional<std::string> answer; // the whole line, for a good request
        std::string error; // else the error's beginning
    } exchanges[] = {
        {request(buildState()), expectedAnswer(buildState()), ""},
        {R"({"attributes":{"name":"Quenlark"},"contentState":)", std::nullopt, "request is not JSON"},
        {"[1,2]", std::nullopt, "request is not a JSON object"},
        {R"({"attributes":{"name":"Quenlark"}})", std::nullopt, "missing key at contentState"},
        {R"({"attributes":{"name":"Quenlark"},"contentState":{"mode":"x"}})", std::nullopt,
            "missing key at contentState.symbol"},
        {"", std::nullopt, "request is not JSON"},
        {request(second), expectedAnswer(second), ""},
    };
    for (const auto& e : exchanges) {
        SCOPED_TRACE(e.request.substr(0, 80));
        extension.send(e.request);
        auto answer = extension.readLine();
        ASSERT_TRUE(answer) << "no answer";
        if (e.answer)
            EXPECT_EQ(*answer, *e.answer);
        else
            EXPECT_EQ(errorOf(*answer).rfind(e.error, 0), 0u) << errorOf(*answer);
    }
    // Texts travel as they are, not as localisation keys or escapes.
    EXPECT_NE(expectedAnswer(second).find("\"Größe ✓ \\\"quoted\\\" \\\\ <b>\""), std::string::npos);

    extension.closeInput();
    EXPECT_FALSE(extension.readLine()) << "nothing more after the last answer";
    EXPECT_EQ(extension.waitForExit(), std::optional(0));
}

TEST(GlimmerpaneProtocol, EndsCleanlyOnEmptyInput)
{
    Extension extension;
    extension.closeInput();
    EXPECT_FALSE(extension.readLine());
    EXPECT_EQ(extension.waitForExit(), std::optional(0));
}
