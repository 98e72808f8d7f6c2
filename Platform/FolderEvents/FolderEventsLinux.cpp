// The folder event source on inotify. The inotify instance is the
// descriptor: one watch on the folder's inode, read through an Asio
// descriptor on the run loop that the source was made for.

#include "FolderEvents/FolderEvents.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace platform {

namespace {

// Entries created, deleted or moved are the "write" of a folder; the folder
// itself deleted or moved away are the other two kinds.
constexpr std::uint32_t watchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

unsigned long kindsOf(std::uint32_t inotifyMask)
{
    unsigned long kinds = 0;
    // An overflowed queue lost events of unknown kinds; some entry changed.
    if (inotifyMask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_Q_OVERFLOW))
        kinds |= folderWritten;
    // The kernel drops the watch (IN_IGNORED) when the folder is deleted or
    // its file system unmounted; either way the folder is gone for us.
    if (inotifyMask & (IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT))
        kinds |= folderDeleted;
    if (inotifyMask & IN_MOVE_SELF)
        kinds |= folderRenamed;
    return kinds;
}

} // namespace

std::string describeFolderEvents(unsigned long kinds)
{
    std::string out;
    auto add = [&](unsigned long bit, const char* name) {
        if (!(kinds & bit))
            return;
        if (!out.empty())
            out += '|';
        out += name;
    };
    add(folderDeleted, "delete");
    add(folderWritten, "write");
    add(folderRenamed, "rename");
    return out.empty() ? "none" : out;
}

int openForEvents(const std::string& path)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::inotify_add_watch(fd, path.c_str(), watchedEvents) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct FolderEventSource::Impl {
    boost::asio::io_context::executor_type executor;
    boost::asio::posix::stream_descriptor descriptor;

    Impl(int fd, boost::asio::io_context::executor_type ex)
        : executor(ex)
        , descriptor(ex, fd)
    {
    }
};

FolderEventSource::FolderEventSource(
    int descriptor, unsigned long mask, boost::asio::io_context::executor_type executor)
    : impl_(std::make_unique<Impl>(descriptor, executor))
    , mask_(mask)
{
}

std::shared_ptr<FolderEventSource> FolderEventSource::make(
    int descriptor, unsigned long mask, boost::asio::io_context::executor_type executor)
{
    return std::shared_ptr<FolderEventSource>(new FolderEventSource(descriptor, mask, executor));
}

FolderEventSource::~FolderEventSource()
{
    // The descriptor belongs to whoever opened it; never close it here.
    if (impl_->descriptor.is_open())
        impl_->descriptor.release();
}

void FolderEventSource::resume()
{
    if (resumed_ || cancelled_)
        return;
    resumed_ = true;
    waitForEvents();
}

void FolderEventSource::waitForEvents()
{
    // The pending wait keeps the source alive while it is resumed, as the
    // run loop keeps any scheduled source.
    impl_->descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
        [self = shared_from_this()](const boost::system::error_code& ec) {
            if (ec || self->cancelled_)
                return;
            self->deliver();
        });
}

void FolderEventSource::deliver()
{
    // Drain everything queued, so that a burst becomes one handler call.
    // The kernel fills a read with whole events and stops early only when
    // its queue is empty or the next event would not fit: a read that left
    // room for the largest event emptied the queue, and another read only
    // to be told so is not needed. Whatever comes after it wakes the wait
    // again.
    const int fd = impl_->descriptor.native_handle();
    alignas(inotify_event) char buffer[8192];
    constexpr ssize_t largestEvent = sizeof(inotify_event) + NAME_MAX + 1;
    unsigned long kinds = 0;
    bool broken = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // EAGAIN: drained. Anything else would repeat on every wait, so
            // the source stops listening rather than spin.
            broken = errno != EAGAIN && errno != EWOULDBLOCK;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            kinds |= kindsOf(event.mask);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
        if (static_cast<ssize_t>(sizeof buffer) - n >= largestEvent)
            break;
    }

    kinds &= mask_;
    if (kinds && eventHandler_) {
        data_ = kinds;
        // A copy: the handler may cancel the source, which lets go of it.
        auto handler = eventHandler_;
        handler();
        data_ = 0;
    }
    if (!cancelled_ && !broken)
        waitForEvents();
}

void FolderEventSource::cancel()
{
    if (cancelled_)
        return;
    cancelled_ = true;
    eventHandler_ = nullptr;
    // Releasing ends the pending wait and takes the descriptor off the
    // reactor before the cancel handler closes it.
    if (impl_->descriptor.is_open())
        impl_->descriptor.release();
    boost::asio::post(impl_->executor, [self = shared_from_this()] {
        auto handler = std::move(self->cancelHandler_);
        self->cancelHandler_ = nullptr;
        if (handler)
            handler();
    });
}

} // namespace platform
