#pragma once
// Watching a folder for changes of its entries and of the folder itself.
//
// Two steps, as with a kernel event source elsewhere: `openForEvents` gives a
// descriptor that serves event notification only (negative when the folder
// cannot be watched), and a `FolderEventSource` on that descriptor runs an
// event handler on the main run loop when something in the mask happened.
// Several changes in quick succession arrive as one handler call; `data()`
// tells which kinds were seen since the previous call.
//
// The source does not own the descriptor: whoever opened it closes it, by
// convention in the cancel handler, which runs once after `cancel`.

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>

namespace platform {

// Kinds of folder events, usable as a mask.
enum FolderEventKind : unsigned long {
    folderDeleted = 0x1, // the watched folder itself was deleted (or its watch went away)
    folderWritten = 0x2, // an entry was created, deleted or renamed in the folder
    folderRenamed = 0x20, // the watched folder itself was renamed or moved
};
constexpr unsigned long allFolderEvents = folderDeleted | folderWritten | folderRenamed;

// "write|rename", for tests and people; "none" for 0.
std::string describeFolderEvents(unsigned long kinds);

// A descriptor that reports changes of the folder at `path`, or -1 when the
// folder cannot be watched (missing, not permitted, out of descriptors).
int openForEvents(const std::string& path);

class FolderEventSource : public std::enable_shared_from_this<FolderEventSource> {
public:
    using Handler = std::function<void()>;

    // A suspended source: no handler runs before `resume`.
    static std::shared_ptr<FolderEventSource> make(
        int descriptor, unsigned long mask, boost::asio::io_context::executor_type executor);

    FolderEventSource(const FolderEventSource&) = delete;
    FolderEventSource& operator=(const FolderEventSource&) = delete;
    ~FolderEventSource();

    void setEventHandler(Handler handler) { eventHandler_ = std::move(handler); }
    void setCancelHandler(Handler handler) { cancelHandler_ = std::move(handler); }

    // The kinds seen for the handler call in progress (within the mask).
    unsigned long data() const { return data_; }

    // Events flow from now on. Once is enough; later calls do nothing.
    void resume();

    // No event handler runs after this. The cancel handler runs once, on a
    // later turn of the run loop; then both handlers are let go, which breaks
    // any cycle through them back to the owner of the source.
    void cancel();
    bool isCancelled() const { return cancelled_; }

private:
    struct Impl;
    FolderEventSource(int descriptor, unsigned long mask, boost::asio::io_context::executor_type executor);
    void waitForEvents();
    void deliver();

    std::unique_ptr<Impl> impl_;
    unsigned long mask_;
    unsigned long data_ = 0;
    Handler eventHandler_;
    Handler cancelHandler_;
    bool resumed_ = false;
    bool cancelled_ = false;
};

} // namespace platform
