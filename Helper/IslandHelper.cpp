#include "Helper/IslandHelper.h"

#include "Helper/IslandCommandLine.h"
#include "Helper/IslandFile.h"
#include "Helper/IslandLog.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace {

// The whole file as it is now, or none when it cannot be read for any
// reason (missing, not permitted, a folder, an I/O error).
std::optional<std::string> readWholeFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// Writes all of `bytes`; false when the file takes less than all of it.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::filesystem::path fileURL(const std::string& value)
{
    // A relative path names a file relative to the current directory.
    std::error_code ec;
    auto absolute = value.empty() ? std::filesystem::path() : std::filesystem::absolute(value, ec);
    return ec ? std::filesystem::path(value) : absolute;
}

} // namespace

void IslandHelper::applicationDidFinishLaunching()
{
    const auto& arguments = platform::Application::shared().arguments();

    // 1, 2: the command line.
    if (auto value = optionValue(arguments, "--state"))
        path = fileURL(*value);
    if (auto value = optionValue(arguments, "--parent"))
        parent = parseProcessId(*value);

    // 3: nothing to follow.
    if (!path) {
        platform::Application::shared().terminate();
        return;
    }

    // 4: take over an activity that an earlier run left on screen.
    if (auto running = Activity::activities(); !running.empty())
        activity = running.front();

    // 5, 6.
    read();
    watchFolder();

    // 7: the parent watch. The block keeps the helper alive.
    timer =
        platform::RepeatingTimer::scheduled(interval, [self = shared_from_this()](platform::RepeatingTimer&) {
            platform::assertMainThread();
            self->tick();
        });
}

void IslandHelper::tick()
{
    // kill is never called with 0 or a negative id: those mean no watch.
    if (parent > 0 && ::kill(parent, 0) != 0) {
        end();
        return;
    }
    read();
}

void IslandHelper::read()
{
    // 1.
    if (!path) {
        end();
        return;
    }

    // 2: a file that cannot be read is the signal to end.
    const auto bytes = readWholeFile(*path);
    if (!bytes) {
        end();
        return;
    }

    // 3 to 6.
    auto document = IslandFile::decode(*bytes);
    switch (whatFileAsks(document, shown)) {
    case FileRequest::nothing:
        return;
    case FileRequest::hide:
        hide();
        return;
    case FileRequest::show:
        break;
    }

    // 7: recorded before show runs, whatever its outcome.
    shown = *document->state;

    // 8.
    platform::queueOnMain(
        [self = shared_from_this(), state = std::move(*document->state)]() { return self->show(state); });
}

void IslandHelper::watchFolder()
{
    // 1, 2.
    if (!path)
        return;
    const auto folder = path->parent_path();

    // 3, 4: no watcher; the timer's re-reads still see every change.
    const int fd = platform::openForEvents(folder.string());
    if (fd < 0)
        return;

    // 5 to 8.
    auto created = platform::FolderEventSource::make(fd,
        platform::folderWritten | platform::folderRenamed | platform::folderDeleted,
        platform::mainExecutor());
    created->setEventHandler([self = shared_from_this()] {
        platform::assertMainThread();
        self->read();
    });
    created->setCancelHandler([fd] { ::close(fd); });
    created->resume();

    // 9.
    source = std::move(created);
}

boost::asio::awaitable<void> IslandHelper::show(ContentState state)
{
    // 1.
    const platform::ActivityContent<ContentState> content(std::move(state), std::nullopt, 0.0);

    // 2: update in place while the activity is live. The wait for the update
    // is the only pause; a copy of the handle, since a hide may clear
    // `activity` meanwhile.
    if (activity) {
        const auto now = activity->activityState();
        if (now == platform::ActivityState::active || now == platform::ActivityState::stale) {
            const Activity live = *activity;
            co_await live.update(content);
            co_return;
        }
    }

    // 3, 4: the switch is consulted only when a new activity is needed.
    if (!platform::ActivityAuthorizationInfo().areActivitiesEnabled()) {
        note("Live Activities are off for Quenlark");
        co_return;
    }

    // 5: the request answers at once.
    try {
        activity = Activity::request(IslandAttributes(std::string(attributesName)), content, std::nullopt);
    } catch (const platform::ActivityError& error) {
        note("macOS refused the Live Activity: " + error.description());
        co_return;
    }
    note("shown");
}

void IslandHelper::hide()
{
    // 1.
    if (!shown && !activity)
        return;
    // 2 to 4: the list is fixed now.
    shown.reset();
    auto ending = Activity::activities();
    activity.reset();
    // 5.
    platform::queueOnMain([ending = std::move(ending)]() -> boost::asio::awaitable<void> {
        for (const auto& each : ending)
            co_await each.end(std::nullopt, platform::ActivityUIDismissalPolicy::immediate());
    });
}

void IslandHelper::end()
{
    // 1, 2: the fields keep the stopped timer and source.
    if (timer)
        timer->invalidate();
    if (source)
        source->cancel();
    // 3: the list is taken when the step runs, so it also holds activities
    // requested in between.
    platform::queueOnMain([]() -> boost::asio::awaitable<void> {
        const auto ending = Activity::activities();
        for (const auto& each : ending)
            co_await each.end(std::nullopt, platform::ActivityUIDismissalPolicy::immediate());
        platform::Application::shared().terminate();
    });
}

void IslandHelper::note(std::string_view message)
{
    // 1.
    if (!path)
        return;
    // 2, 3.
    const auto logPath = path->parent_path() / logName;
    const std::string line = logLine(std::chrono::system_clock::now(), message);

    // 4: a file past the bound starts over; exactly the bound is kept.
    std::error_code ec;
    const auto size = std::filesystem::file_size(logPath, ec);
    if (!ec && size > logBound)
        std::filesystem::remove(logPath, ec);

    // 5: append to an existing file, neither creating nor truncating it.
    if (const int fd = ::open(logPath.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
        if (::lseek(fd, 0, SEEK_END) >= 0)
            writeAll(fd, line);
        ::close(fd);
        return;
    }

    // 6: no file yet; a failure loses the entry.
    if (const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); fd >= 0) {
        writeAll(fd, line);
        ::close(fd);
    }
}
