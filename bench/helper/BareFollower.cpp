// The reference for the helper's path from a rename of the state file to the
// store: the same work with nothing around it.
//
//   bare_follower STATE_FILE
//
// It sleeps in a blocking read of an inotify watch on the state file's
// folder, as the helper sleeps in its run loop; on a rename into the folder
// it reads the whole file with open, read and close, and writes what it read
// as the content of its one activity through the store's own update: the
// same schema, pragmas, prepared statements and transaction as the helper's
// writes, since it is the same store code. No decoding, no comparison, no
// run loop of its own: the store's completion runs right after the call.
// The store is the one XDG_RUNTIME_DIR names, as for the helper.

#include "ActivityKit/ActivityStore.h"
#include "App/Application.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::string readWhole(const char* path)
{
    std::string bytes;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[16 * 1024];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

bool renamedInto(const char* buffer, ssize_t n)
{
    for (ssize_t at = 0; at < n;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        if (event.mask & IN_MOVED_TO)
            return true;
        at += static_cast<ssize_t>(sizeof event + event.len);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_follower STATE_FILE\n");
        return 2;
    }
    const char* state = argv[1];
    const auto folder = std::filesystem::path(state).parent_path();

    platform::ActivityStore store;
    std::string id;
    try {
        id = store.request("IslandAttributes", R"({"name":"Quenlark"})", readWhole(state), std::nullopt, 0).id;
    } catch (const platform::ActivityError& error) {
        std::fprintf(stderr, "bare_follower: %s\n", error.description().c_str());
        return 1;
    }

    const int watch = ::inotify_init1(IN_CLOEXEC); // blocking: it sleeps in read()
    if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO) < 0)
        return 1;
    auto& loop = platform::mainRunLoop();
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0 || !renamedInto(buffer, n))
            continue;
        bool done = false;
        boost::asio::co_spawn(loop, store.update(id, readWhole(state), std::nullopt, 0),
            [&done](std::exception_ptr) { done = true; });
        // The write lands in the call when the store is free; what remains
        // is its completion (or, for a change within the store's spacing of
        // the last, the held write).
        loop.restart();
        while (!done && loop.run_one() > 0) {
        }
    }
}
