#include "Workspace/OpenURL.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

std::string urlOpener()
{
    if (const char* opener = std::getenv("LIVE_ACTIVITIES_OPENER"); opener && *opener)
        return opener;
    return "xdg-open";
}

OpenURLResult openURL(std::string_view url)
{
    if (url.empty())
        return {false, "the URL is empty"};
    if (url.front() == '-')
        return {false, "a URL may not begin with \"-\""};
    if (url.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
        return {false, "the URL holds a control character"};

    std::string opener = urlOpener();
    std::string argument(url);
    char* argv[] = {opener.data(), argument.data(), nullptr};

    // The opener gets no input and keeps our output streams, so that its
    // complaints reach the user's terminal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, opener.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return {false, "cannot start the URL opener " + opener + ": " + std::strerror(rc)};

    // Reap it whenever it ends, without holding up the caller.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    }).detach();
    return {true, {}};
}

} // namespace platform
