// The store watch on inotify. Every commit writes the store's database or
// its write-ahead log, so a watch on the store's folder wakes on each; the
// store's revision, which every write moves on, then tells a commit from a
// write that changes nothing readers see. One timer covers the dates at
// which time alone changes what is shown.

#include "ActivityKit/StoreWatch.h"

#include "ActivityKit/Sqlite.h"
#include "ActivityKit/StoreFolder.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

namespace platform {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t watchedEvents = IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// A dated change is reported this long after its date, so that a reader of
// the store at that moment sees it too.
constexpr auto pastTheDate = std::chrono::milliseconds(1);

// Waiting for another process's commit to finish: short sleeps first, since
// a commit takes microseconds, then longer ones up to the store's own bound.
int waitForWriter(void*, int attempt)
{
    if (attempt < 100) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        return 1;
    }
    if (attempt < 100 + 5000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
    }
    return 0;
}

bool namesTheStore(const inotify_event& event)
{
    if (event.len == 0)
        return false;
    return std::strncmp(event.name, ActivityStore::fileName, std::strlen(ActivityStore::fileName)) == 0;
}

} // namespace

struct StoreWatch::Impl : std::enable_shared_from_this<Impl> {
    asio::any_io_executor executor;
    std::shared_ptr<Changed> changed;
    fs::path folder;
    asio::posix::stream_descriptor events;
    asio::steady_timer timer;
    ActivityStore store; // what is on screen, for the dates
    sqlite::Connection db; // the revision; opened on first use
    std::optional<std::int64_t> revision;
    std::optional<Date> nextDate;
    bool cancelled = false;

    Impl(asio::any_io_executor ex, Changed handler, fs::path where)
        : executor(ex)
        , changed(std::make_shared<Changed>(std::move(handler)))
        , folder(std::move(where))
        , events(ex)
        , timer(ex)
        , store(folder)
    {
    }

    sqlite3* connection()
    {
        if (db)
            return db.get();
        const fs::path file = folder / ActivityStore::fileName;
        // The store's own checks, not SQLite's NOFOLLOW, which refuses a link
        // anywhere on the path (a linked /home): only the folder itself or the
        // database file being a link is refused.
        std::error_code ec;
        if (fs::is_symlink(folder, ec))
            return nullptr;
        try {
            store::checkDatabaseFile(file);
        } catch (const sqlite::Failure&) {
            return nullptr;
        }
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        db.reset(raw);
        if (rc != SQLITE_OK) {
            db.reset();
            return nullptr;
        }
        sqlite3_busy_handler(db.get(), waitForWriter, nullptr);
        return db.get();
    }

    // The store's revision, or none while it cannot be read. Read under the
    // writer's lock, held for no longer than the read: a commit whose log
    // writes woke us may not be visible yet, and holding the lock waits for
    // it. A plain read could miss it, and no further event would come.
    std::optional<std::int64_t> readRevision()
    {
        sqlite3* handle = connection();
        if (!handle)
            return std::nullopt;
        try {
            sqlite::Transaction afterWriter(handle); // rolled back: nothing is written
            sqlite::Statement q(handle, "SELECT value FROM settings WHERE key = 'revision'");
            return q.step() ? q.integer(0) : std::int64_t(0);
        } catch (const sqlite::Failure&) {
            return std::nullopt;
        }
    }

    void waitForEvents()
    {
        events.async_wait(asio::posix::descriptor_base::wait_read,
            [self = shared_from_this()](const boost::system::error_code& ec) {
                if (ec || self->cancelled)
                    return;
                if (self->drain())
                    self->check();
                if (!self->cancelled)
                    self->waitForEvents();
            });
    }

    // Reads every queued event; true when one may be a change of the store.
    bool drain()
    {
        alignas(inotify_event) char buffer[8192];
        bool relevant = false;
        for (;;) {
            const ssize_t n = ::read(events.native_handle(), buffer, sizeof buffer);
            if (n <= 0)
                break; // EAGAIN: all read
            for (ssize_t at = 0; at < n;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                const auto* whole = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
                if (event.mask & IN_Q_OVERFLOW) {
                    relevant = true; // events were lost: any of them may have been a commit
                    continue;
                }
                if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    // The folder is gone from where the store is looked for: an
                    // open connection would go on reading the old file, so let
                    // it go; the store then reads as unusable, which is a change.
                    relevant = true;
                    db.reset();
                    continue;
                }
                if (!namesTheStore(*whole))
                    continue;
                relevant = true;
                // The database file removed, replaced or made anew: a connection
                // to the old file would go on reading it. Let it go; the next
                // read opens what is there now, or finds the store gone.
                if ((event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) &&
                    std::strcmp(whole->name, ActivityStore::fileName) == 0)
                    db.reset();
            }
        }
        return relevant;
    }

    void check()
    {
        auto now = readRevision();
        if (now == revision)
            return;
        revision = now;
        report();
    }

    void report()
    {
        auto handler = changed; // the handler may cancel the watch, which lets it go
        (*handler)();
        if (!cancelled)
            planNextDate();
    }

    // The next moment at which time alone changes what is shown: an active
    // activity's stale date, or an ended one's leaving the screen.
    void planNextDate()
    {
        const Date now = std::chrono::system_clock::now();
        std::optional<Date> next;
        auto consider = [&](const std::optional<Date>& date) {
            if (date && *date > now && (!next || *date < *next))
                next = date;
        };
        try {
            for (const auto& record : store.onScreen()) {
                if (record.state == ActivityState::active)
                    consider(record.staleDate);
                else if (record.state == ActivityState::ended)
                    consider(record.dismissalDate);
            }
        } catch (const ActivityError&) {
            // An unusable store shows nothing, so no date changes anything.
        }
        nextDate = next;
        if (!next) {
            timer.cancel();
            return;
        }
        timer.expires_after(
            std::chrono::duration_cast<asio::steady_timer::duration>(*next - now) + pastTheDate);
        timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (ec || self->cancelled)
                return;
            // The system clock may have been set back meanwhile.
            if (self->nextDate && std::chrono::system_clock::now() < *self->nextDate)
                self->planNextDate();
            else
                self->report();
        });
    }

    void cancel()
    {
        if (cancelled)
            return;
        cancelled = true;
        changed.reset();
        boost::system::error_code ignored;
        events.close(ignored);
        timer.cancel();
        db.reset();
    }
};

std::unique_ptr<StoreWatch> StoreWatch::make(
    asio::any_io_executor executor, Changed changed, fs::path folder, std::string* error)
{
    auto fail = [&](std::string why) -> std::unique_ptr<StoreWatch> {
        if (error)
            *error = std::move(why);
        return nullptr;
    };
    auto impl = std::make_shared<Impl>(executor, std::move(changed), std::move(folder));
    // Makes the folder and the store when they are missing, and refuses a
    // folder that is not this user's.
    if (auto problem = impl->store.problem())
        return fail("The Live Activity store cannot be used: " + *problem + ".");

    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return fail(std::string("The Live Activity store cannot be watched: ") + std::strerror(errno) + ".");
    if (::inotify_add_watch(fd, impl->folder.c_str(), watchedEvents) < 0) {
        const int why = errno;
        ::close(fd);
        return fail("The Live Activity store's folder " + impl->folder.string() +
            " cannot be watched: " + std::strerror(why) + ".");
    }
    impl->events.assign(fd);
    // Read after the watch is in place, so that no commit falls in between.
    impl->revision = impl->readRevision();
    impl->planNextDate();
    impl->waitForEvents();
    return std::unique_ptr<StoreWatch>(new StoreWatch(std::move(impl)));
}

StoreWatch::StoreWatch(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

StoreWatch::~StoreWatch()
{
    cancel();
}

void StoreWatch::cancel()
{
    if (impl_)
        impl_->cancel();
}

} // namespace platform
