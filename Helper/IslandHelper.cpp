#include "Helper/IslandHelper.h"

#include "Foundation/File.h"
#include "Helper/IslandCommandLine.h"
#include "Helper/IslandLog.h"

#include <cerrno>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace {

std::filesystem::path fileURL(const std::string& value)
{
    // A relative path names a file relative to the current directory.
    std::error_code ec;
    auto absolute = value.empty() ? std::filesystem::path() : std::filesystem::absolute(value, ec);
    return ec ? std::filesystem::path(value) : absolute;
}

// What a read of the state file found: the bytes of a regular file of at most
// the bound, or that the document there is not one to decode (a file past the
// bound), or that there is no file to follow any more.
struct StateBytes {
    enum class Kind { bytes, invalid, unreadable } kind;
    std::string bytes;
};

StateBytes readStateFile(const std::filesystem::path& path, std::size_t bound)
{
    auto read = platform::File::readRegularFile(path, bound);
    if (read)
        return {StateBytes::Kind::bytes, std::move(read).value()};
    // A file past the bound is still a file the parent may replace with a
    // good one; only a missing, forbidden or non-regular file ends the helper.
    if (read.error().kind == platform::FileError::Kind::tooLarge)
        return {StateBytes::Kind::invalid, {}};
    return {StateBytes::Kind::unreadable, {}};
}

} // namespace

void IslandHelper::applicationDidFinishLaunching()
{
    const auto& arguments = platform::Application::shared().arguments();

    // The command line names the state file and the parent to watch; each
    // option is looked up on its own, so their order does not matter.
    if (auto value = optionValue(arguments, "--state"))
        path = fileURL(*value);
    if (auto value = optionValue(arguments, "--parent"))
        parent = parseProcessId(*value);
    // Held from now on: the number alone would, once the parent has exited,
    // name whatever process the system gives it to next. A parent already
    // gone counts as gone at the first tick.
    if (parent > 0)
        parentProcess = platform::ProcessHandle::take(parent);

    // Without a state file there is nothing to follow: quit before touching
    // the service, the file or its folder.
    if (!path) {
        platform::Application::shared().terminate();
        return;
    }

    // From here on a logout, Ctrl-C or a service manager's stop takes the
    // activities down as the parent's exit does, instead of leaving them on
    // screen.
    watchSignals();

    // One helper to a state file: two on the same file would fight over its
    // activity. One that finds the file taken (by a helper whose parent has
    // just gone, say, while the application has started its next one) waits
    // for its turn. Helpers on other state files share the activity of their
    // type as before. A lock that cannot be made (a folder we may not write)
    // stops nobody.
    stateLock = platform::InstanceLock::tryTake(lockPath(*path));
    if (waitingForTurn()) {
        waitForTurn();
        return;
    }
    follow();
}

bool IslandHelper::waitingForTurn() const
{
    return stateLock && stateLock->outcome() == platform::InstanceLock::Outcome::heldElsewhere;
}

void IslandHelper::waitForTurn()
{
    // Until the other helper lets go of the file, this one touches neither
    // the service nor the file: it tries the lock again at every interval,
    // and leaves, ending nothing, when its own parent has gone.
    timer = platform::RepeatingTimer::scheduled(
        interval, [self = shared_from_this()](platform::RepeatingTimer& waiting) {
            platform::assertMainThread();
            if (self->parent > 0 && !self->parentAlive()) {
                waiting.invalidate();
                platform::Application::shared().terminate();
                return;
            }
            auto lock = platform::InstanceLock::tryTake(lockPath(*self->path));
            if (lock.outcome() == platform::InstanceLock::Outcome::heldElsewhere)
                return;
            self->stateLock = std::move(lock);
            waiting.invalidate();
            self->follow();
        });
}

void IslandHelper::follow()
{
    // Take over an activity that an earlier run left on screen, so that the
    // first show updates it rather than requesting another. `shown` stays
    // absent, so the first state read is always handed to show.
    if (auto running = Activity::activities(); !running.empty())
        activity = running.front();

    // Read once now, then follow the folder's changes as they happen.
    read();
    watchFolder();

    // The parent watch, which also re-reads the file every interval for
    // changes in place that the folder watch cannot see. The block keeps the
    // helper alive.
    timer =
        platform::RepeatingTimer::scheduled(interval, [self = shared_from_this()](platform::RepeatingTimer&) {
            platform::assertMainThread();
            self->tick();
        });
}

void IslandHelper::watchSignals()
{
    // The signals arrive through the run loop, so ending runs on the main
    // thread like every other step; nothing is done in a signal handler.
    signals = std::make_shared<boost::asio::signal_set>(platform::mainExecutor(), SIGTERM, SIGINT, SIGHUP);
    struct Waiter {
        std::weak_ptr<IslandHelper> helper;
        std::weak_ptr<boost::asio::signal_set> set;
        bool ending = false;
        void wait()
        {
            if (auto s = set.lock())
                s->async_wait([self = *this](const boost::system::error_code& error, int) mutable {
                    if (error)
                        return; // cancelled
                    auto helper = self.helper.lock();
                    if (!helper)
                        return;
                    // One end is enough; later signals are absorbed, so that
                    // a second Ctrl-C does not kill the helper while the
                    // service is ending its activities. A helper still
                    // waiting for its turn has none to end: the activity is
                    // the other helper's.
                    if (helper->waitingForTurn()) {
                        platform::Application::shared().terminate();
                    } else if (!self.ending) {
                        self.ending = true;
                        helper->end();
                    }
                    self.wait();
                });
        }
    };
    Waiter {weak_from_this(), signals}.wait();
}

std::filesystem::path IslandHelper::lockPath(const std::filesystem::path& state)
{
    return state.parent_path() / ("." + state.filename().string() + ".tidewatch-lock");
}

bool IslandHelper::parentAlive()
{
    // Taken at launch; a parent set some other way is taken hold of now.
    if (!parentProcess || parentProcess->pid() != parent)
        parentProcess = platform::ProcessHandle::take(parent);
    return parentProcess->alive();
}

void IslandHelper::tick()
{
    // A parent that cannot be probed any more (gone, or no longer ours to
    // signal) ends the helper. Nothing is probed for 0 or a negative id:
    // those mean there is no parent to watch.
    if (parent > 0 && !parentAlive()) {
        end();
        return;
    }
    // A store deleted or made anew underneath holds nothing this helper
    // showed: forgetting what was shown makes this read show it again.
    if (platform::activityService()->storeWasReplaced())
        shown.reset();
    read();
}

void IslandHelper::read()
{
    // Without a state file there is nothing to follow.
    if (!path) {
        end();
        return;
    }

    // A file that cannot be read any more (deleted, forbidden, replaced by
    // something that is not a regular file) is the signal to end. One past
    // the bound is an invalid document: ignored until the next read.
    auto file = readStateFile(*path, stateBound);
    if (file.kind == StateBytes::Kind::unreadable) {
        end();
        return;
    }
    if (file.kind == StateBytes::Kind::invalid)
        return;

    // The same bytes as last time hold the same document; only the decision
    // is taken again, since `shown` and `activity` may have changed since.
    if (!lastDecoded || lastDecoded->bytes != file.bytes) {
        auto decoded = IslandFile::decode(file.bytes);
        lastDecoded = Decoded {std::move(file.bytes), std::move(decoded)};
    }
    const auto& document = lastDecoded->document;

    // An invalid document, or the content shown last, changes nothing; a
    // document that asks for no activity, or has no state, takes it down.
    switch (whatFileAsks(document, shown)) {
    case FileRequest::nothing:
        return;
    case FileRequest::hide:
        hide();
        return;
    case FileRequest::show:
        break;
    }

    // Recorded before show runs, whatever its outcome: content the service
    // refuses, or that the user dismissed, is not offered again until the
    // document's content changes.
    shown = *document->state;

    // Show runs as a step of its own; nothing waits for it or cancels it.
    platform::queueOnMain(
        [self = shared_from_this(), state = *document->state]() { return self->show(state); });
}

void IslandHelper::watchFolder()
{
    if (!path)
        return;
    const auto folder = path->parent_path();

    // A folder that cannot be watched leaves the timer's re-reads, which
    // still see every change, only later.
    const int fd = platform::openForEvents(folder.string());
    if (fd < 0)
        return;

    // Every change of the folder is a reason to read: the replacement of the
    // state file by a rename, its deletion, the folder itself going away.
    auto created = platform::FolderEventSource::make(fd,
        platform::folderWritten | platform::folderRenamed | platform::folderDeleted,
        platform::mainExecutor());
    created->setEventHandler([self = shared_from_this()] {
        platform::assertMainThread();
        self->read();
    });
    created->setCancelHandler([fd] { ::close(fd); });
    created->resume();

    source = std::move(created);
}

boost::asio::awaitable<void> IslandHelper::show(ContentState state)
{
    const platform::ActivityContent<ContentState> content(std::move(state), std::nullopt, 0.0);

    // Update in place while the activity is live. The wait for the update is
    // the only pause; a copy of the handle, since a hide may clear
    // `activity` meanwhile.
    if (activity) {
        const auto now = activity->activityState();
        if (now == platform::ActivityState::active || now == platform::ActivityState::stale) {
            const Activity live = *activity;
            try {
                co_await live.update(content);
            } catch (const platform::ActivityError& error) {
                // The service retries what it can; what remains is said once.
                note("could not update the Live Activity: " + error.description());
                co_return;
            }
            // Another process may have ended or dismissed the activity between
            // the look at its state and the write: the content was then not
            // taken, and it shows as a new activity, as it would have had the
            // state been read a moment later. Unless a hide or a newer show
            // has moved on from this handle meanwhile.
            if (live.updateTaken() || activity != live)
                co_return;
        }
    }

    // A new activity is needed. The switch is consulted only here, never
    // before an update.
    if (!platform::ActivityAuthorizationInfo().areActivitiesEnabled()) {
        note("Live Activities are off for Quenlark");
        co_return;
    }

    // The request answers at once. A refusal keeps the handle held before.
    try {
        activity = Activity::request(IslandAttributes(std::string(attributesName)), content, std::nullopt);
    } catch (const platform::ActivityError& error) {
        note("macOS refused the Live Activity: " + error.description());
        co_return;
    }
    note("shown");
}

namespace {

// How long the service keeps trying an end before it reports a failure.
constexpr std::chrono::seconds serviceGivesUpAfter {10};

// Ends each activity in turn, waiting for each. The service gives up an end
// that the store cannot take for about 10 seconds (another process holds
// it, the disk is full); such an end is tried again until `until`. A failure
// that comes at once is one that the service saw no point in retrying, and
// neither does the helper. An end not taken is said in the log and does not
// stop the others.
boost::asio::awaitable<void> endEach(std::vector<IslandHelper::Activity> ending,
    std::function<void(std::string_view)> note, std::chrono::steady_clock::time_point until = {})
{
    using Clock = std::chrono::steady_clock;
    for (const auto& each : ending) {
        for (;;) {
            const auto tried = Clock::now();
            std::optional<std::string> failure;
            try {
                co_await each.end(std::nullopt, platform::ActivityUIDismissalPolicy::immediate());
            } catch (const platform::ActivityError& error) {
                failure = error.description();
            }
            if (!failure)
                break;
            const auto now = Clock::now();
            if (now >= until || now - tried < std::chrono::seconds(1)) {
                note("could not end the Live Activity: " + *failure);
                break;
            }
        }
    }
}

} // namespace

void IslandHelper::hide()
{
    // Nothing shown and nothing held: nothing to take down, and the service
    // is not asked.

    if (!shown && !activity)
        return;
    // The list is fixed now: an activity requested after this point is
    // ended by the next read of a hidden document, which goes ahead because
    // `activity` will hold it.
    shown.reset();
    auto ending = Activity::activities();
    activity.reset();
    platform::queueOnMain([self = shared_from_this(), ending = std::move(ending)]() {
        return endEach(ending, [self](std::string_view message) { self->note(message); });
    });
}

void IslandHelper::end()
{
    // No more ticks and no more folder events; the fields keep the stopped
    // timer and source.
    if (timer)
        timer->invalidate();
    if (source)
        source->cancel();
    // The list is taken when the step runs, so it also holds activities
    // requested in between. The helper quits only after the last has ended.
    // A store held by another process is waited for as long as a session's
    // stop allows: a new try starts only while most of the service's own
    // time for it is left in the budget.
    const auto until = std::chrono::steady_clock::now() + endBudget - serviceGivesUpAfter / 2;
    platform::queueOnMain([self = shared_from_this(), until]() -> boost::asio::awaitable<void> {
        // Named, not temporaries of the co_await: the compiler we build with
        // destroys a co_await's temporaries twice.
        auto ending = Activity::activities();
        std::function<void(std::string_view)> note = [self](
                                                         std::string_view message) { self->note(message); };
        co_await endEach(std::move(ending), std::move(note), until);
        platform::Application::shared().terminate();
    });
}

void IslandHelper::note(std::string_view message)
{
    if (!path)
        return;
    const auto logPath = path->parent_path() / logName;
    const std::string line = logLine(std::chrono::system_clock::now(), message);

    // A log past the bound starts over; exactly the bound is kept. The size
    // is the entry's own: a link in the log's place (planted by anyone who
    // can write to the folder) counts as past the bound and is removed, never
    // followed to what it names.
    using platform::File;
    if (const auto status = File::linkStatus(logPath);
        status && (status->type != platform::FileStatus::Type::regular || status->size > logBound))
        File::removeEntry(logPath);

    // Append to an existing file in one open, never through a link; where
    // there is none, create it, failing rather than following anything that
    // appeared in its place. A failure loses the entry.
    auto file = File::open(logPath, File::Mode::appendExisting, File::Links::refuse);
    if (!file && file.error().code == ENOENT)
        file = File::open(logPath, File::Mode::createExclusive, File::Links::refuse);
    if (!file)
        return;
    if (const auto opened = file->status(); !opened || opened->type != platform::FileStatus::Type::regular)
        return;
    file->write(line);
}
