// The store watch on inotify. A WAL commit becomes visible to readers
// through the shared-memory index, which the kernel does not report, so the
// writes of the log wake a watch before the commit can be seen. Every
// writer therefore touches a marker file beside the store after each commit
// (announceCommit): a watch wakes on that, when the commit is already
// visible, and a plain read of its connection's data_version (which moves on
// with every other connection's commit and reads no table) tells a commit
// from nothing. Nothing here waits for a writer's lock, so a store held by
// another process for a long time stalls nobody's loop. One timer covers
// the dates at which time alone changes what is shown.

#include "ActivityKit/StoreWatch.h"

#include "ActivityKit/Sqlite.h"
#include "ActivityKit/StoreConnection.h"
#include "ActivityKit/StoreFolder.h"
#include "ActivityKit/StoreSchema.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

namespace platform {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The marker's touch (IN_ATTRIB) and its making; the store's files made,
// removed or moved (a store replaced underneath); the folder itself going.
constexpr std::uint32_t watchedEvents = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// A dated change is reported this long after its date, so that a reader of
// the store at that moment sees it too.
constexpr auto pastTheDate = std::chrono::milliseconds(1);

const std::string databaseName = ActivityStore::fileName;
const std::string indexName = databaseName + "-shm";
const std::string markerName = store::commitMarker(fs::path()).filename().string();

} // namespace

struct StoreWatch::Impl : std::enable_shared_from_this<Impl> {
    asio::any_io_executor executor;
    std::shared_ptr<Changed> changed;
    fs::path folder;
    asio::posix::stream_descriptor events;
    int folderWatch = -1;
    std::optional<store::FileIdentity> watchedFolder; // what folderWatch is on
    int parentWatch = -1; // the folder's name made, removed or moved there
    asio::steady_timer timer;
    ActivityStore store; // what is on screen, for the dates
    sqlite::Connection db; // data_version; opened on first use
    store::StoreIdentity identity; // what db has open
    bool identityTaken = false;
    std::uint64_t opens = 0; // connections opened: a new one's data_version means nothing against the old
    std::optional<std::int64_t> version;
    std::optional<Date> nextDate;
    bool cancelled = false;
    bool filesReplaced = false; // the database or its index made, removed or moved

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
        identityTaken = false; // once the first read has the index in place
        ++opens;
        return db.get();
    }

    // The connection let go when the store's path names another file now, so
    // that the next read opens what is there. Every other connection of the
    // process is told, so that the surface reading the store after this
    // call does not read the old file.
    void dropIfReplaced()
    {
        if (db && identityTaken && store::identityOfStore(folder) != identity) {
            store::letGoOfReplaced(db);
            store::replacementsSeen.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // The connection's data_version, or none while the store cannot be read.
    // A plain read: the marker that woke us is touched after the commit.
    //
    // A connection opened while another process was still making the store
    // (its first read found it locked) can go on failing once the store is
    // made, and the commit that would wake us again may already be announced:
    // a connection that fails is let go, and one open from before this look
    // is tried once more afresh. A fresh one that fails too meets a writer
    // that still holds the store, whose commit wakes us later.
    std::optional<std::int64_t> readVersion()
    {
        for (;;) {
            const bool fresh = !db;
            if (!connection())
                return std::nullopt;
            try {
                std::optional<std::int64_t> version;
                {
                    auto q = db.prepared("PRAGMA data_version");
                    if (q->step())
                        version = q->integer(0);
                }
                if (!identityTaken) {
                    identity = store::identityOfStore(folder);
                    identityTaken = true;
                }
                return version;
            } catch (const sqlite::Failure&) {
                store::letGoOfReplaced(db);
                if (fresh)
                    return std::nullopt;
            }
        }
    }

    bool addFolderWatch()
    {
        folderWatch = ::inotify_add_watch(events.native_handle(), folder.c_str(), watchedEvents);
        // Taken after the watch is in place: a folder swapped in between
        // reads as another one at the next look, which watches it again.
        watchedFolder = folderWatch >= 0 ? store::identityOf(folder) : std::nullopt;
        return folderWatch >= 0;
    }

    // The parent is watched all along, not only once the folder's own watch
    // said it went: that notice comes only when the removed folder is let go
    // by everyone, which may be long after a new folder of the same name was
    // made and written to.
    void addParentWatch()
    {
        if (parentWatch < 0)
            parentWatch = ::inotify_add_watch(events.native_handle(), folder.parent_path().c_str(),
                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR); // a linked parent is fine
    }

    // True when the folder's path no longer names the folder being watched.
    bool folderReplaced() const
    {
        return folderWatch < 0 || store::identityOf(folder) != watchedFolder;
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
        bool folderGone = false;
        bool folderMoved = false; // its name made, removed or moved in the parent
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
                    filesReplaced = true; // or the store's files or folder replaced
                    folderMoved = true;
                    continue;
                }
                if (event.wd == parentWatch && event.wd >= 0) {
                    if (event.mask & IN_IGNORED)
                        parentWatch = -1; // the parent gone as well: nothing more to follow
                    else if (event.len > 0 && folder.filename() == whole->name)
                        folderMoved = true;
                    continue;
                }
                if (event.wd != folderWatch)
                    continue; // the watch of a folder that has gone
                if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    folderGone = true;
                    continue;
                }
                if (event.len == 0)
                    continue;
                const std::string name = whole->name;
                if (name == markerName)
                    relevant = true;
                else if ((name == databaseName || name == indexName) && !(event.mask & IN_ATTRIB)) {
                    relevant = true; // made, removed or moved: looked at in check
                    filesReplaced = true;
                }
            }
        }
        if (!folderGone && folderMoved)
            folderGone = folderReplaced();
        if (folderGone) {
            lostFolder();
            // Looked at once the new folder is watched, so that what was
            // written to it before is not missed: check() follows.
            watchFolderAgain();
        }
        return relevant || folderGone;
    }

    // The folder removed or moved away: what was open is let go, and the
    // folder's parent is watched for a folder of that name made again (by the
    // next program that writes to the store). Nothing here makes it: a
    // surface never brings back a store the user deleted.
    void lostFolder()
    {
        store::letGoOfReplaced(db);
        store::replacementsSeen.fetch_add(1, std::memory_order_relaxed);
        if (folderWatch >= 0)
            ::inotify_rm_watch(events.native_handle(), folderWatch); // a moved or dead folder's watch
        folderWatch = -1;
        watchedFolder.reset();
        addParentWatch();
    }

    // Watches the folder again once it is there; true when it is.
    bool watchFolderAgain()
    {
        std::error_code ec;
        if (fs::is_symlink(folder, ec) || !fs::is_directory(folder, ec))
            return false;
        return addFolderWatch();
    }

    void check()
    {
        if (filesReplaced) {
            // Even with no connection of its own open, the watch tells the
            // process's other connections, which would otherwise go on
            // reading deleted files until their next look.
            filesReplaced = false;
            store::replacementsSeen.fetch_add(1, std::memory_order_relaxed);
        }
        dropIfReplaced();
        const bool wasClosed = !db;
        const auto opensBefore = opens;
        auto now = readVersion();
        if (now == version && !wasClosed && opens == opensBefore)
            return;
        version = now;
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

Result<std::unique_ptr<StoreWatch>> StoreWatch::make(
    asio::any_io_executor executor, Changed changed, fs::path folder)
{
    auto fail = [](std::string why, int code = 0) { return Error {std::move(why), code}; };
    auto impl = std::make_shared<Impl>(executor, std::move(changed), std::move(folder));
    // Makes the folder and the store when they are missing, and refuses a
    // folder that is not this user's.
    if (auto problem = impl->store.problem())
        return fail("The Live Activity store cannot be used: " + *problem + ".");

    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        const int why = errno;
        return fail(std::string("The Live Activity store cannot be watched: ") + std::strerror(why) + ".", why);
    }
    impl->events.assign(fd);
    impl->addParentWatch();
    if (!impl->addFolderWatch()) {
        const int why = errno;
        return fail("The Live Activity store's folder " + impl->folder.string() + " cannot be watched: " +
                std::strerror(why) + ".",
            why);
    }
    // Read after the watch is in place, so that no commit falls in between.
    impl->version = impl->readVersion();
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
