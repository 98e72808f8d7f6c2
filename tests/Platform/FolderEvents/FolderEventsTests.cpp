/*
 * Runs folder watching against the real kernel: openForEvents gives a descriptor, and a
 * FolderEventSource made from it delivers to the main executor. Handlers run only while a test
 * turns the main loop with runMainUntil or drainMain, so changes made before that wait in the
 * kernel queue and the resulting calls can be counted exactly. The Watch helper holds descriptor,
 * source and counters together, and its handlers write to those counters. A watch is therefore
 * cancelled and the loop drained before it leaves scope, which also lets the cancel handler close
 * the descriptor.
 */
#include "FolderEvents/FolderEvents.h"

#include "App/Application.h"
#include "tests/Support/MainLoopDriver.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace platform;
using test_support::drainMain;
using test_support::runMainUntil;
namespace fs = std::filesystem;

namespace {

// F_GETFD only reads the descriptor's flags, so asking changes nothing, and it fails once the
// number is closed. A later open may reuse the number, so ask before anything else opens a file.
bool descriptorIsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

struct Folder : test_support::TemporaryFolder {
    Folder()
        : TemporaryFolder("folder-events")
    {
    }
};

// A watched folder as a client sets it up: the source owns the handlers, the
// cancel handler closes the descriptor.
struct Watch {
    int fd = -1;
    std::shared_ptr<FolderEventSource> source;
    int calls = 0;
    // The union of the kinds over the calls so far, not reset between them, so comparing it with a
    // single kind also shows that no other kind arrived.
    unsigned long kinds = 0;
    int closes = 0;

    explicit Watch(const fs::path& folder, unsigned long mask = allFolderEvents)
    {
        fd = openForEvents(folder.string());
        // Without a descriptor the source stays null, which a test has to check before it uses the
        // watch.
        if (fd < 0)
            return;
        source = FolderEventSource::make(fd, mask, mainExecutor());
        // Both handlers capture this, so a Watch must stay at its address for as long as the
        // source can still run them.
        source->setEventHandler([this] {
            assertMainThread();
            ++calls;
            kinds |= source->data();
        });
        source->setCancelHandler([this] {
            ++closes;
            ::close(fd);
        });
        // Resuming comes last because delivery may start from here, and both handlers have to be
        // in place by then.
        source->resume();
    }
};

} // namespace

TEST(FolderEvents, OpenFailsForAFolderThatCannotBeWatched)
{
    EXPECT_LT(openForEvents("/nonexistent/folder/for/events"), 0);
    EXPECT_LT(openForEvents(""), 0);
}

TEST(FolderEvents, EntryChangesAreWritesOfTheFolder)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing and get the
        // folder as an argument.
        void (*change)(const Folder&);
    };
    const Case cases[] = {
        {"create", [](const Folder& f) { f.write("new", "x"); }},
        {"delete", [](const Folder& f) { fs::remove(f.path() / "old"); }},
        {"rename over", [](const Folder& f) { fs::rename(f.path() / "old", f.path() / "state"); }},
        {"rename out",
            [](const Folder& f) {
                // The new place is a sibling of the watched folder, so the entry leaves the folder
                // while the rename stays within one parent. It is removed by hand because it now
                // lies outside the temporary folder.
                fs::rename(
                    f.path() / "old", f.path().parent_path() / (f.path().filename().string() + ".out"));
                fs::remove(f.path().parent_path() / (f.path().filename().string() + ".out"));
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        // Both files exist before the watch starts, so the events it sees come from the change
        // under test alone.
        folder.write("old", "1");
        folder.write("state", "2");
        Watch watch(folder.path());
        ASSERT_NE(watch.source, nullptr);
        c.change(folder);
        ASSERT_TRUE(runMainUntil([&] { return watch.calls > 0; }));
        // Renaming an entry must read as a write of the folder; "rename" is kept for a move of the
        // folder itself.
        EXPECT_EQ(describeFolderEvents(watch.kinds), "write");
        watch.source->cancel();
        drainMain();
    }
}

TEST(FolderEvents, WritingAFileInPlaceIsNoChangeOfTheFolder)
{
    Folder folder;
    folder.write("state", "1");
    Watch watch(folder.path());
    folder.write("state", "2"); // truncates and rewrites the same entry
    // The kernel queues events within the call that causes them, so a
    // descriptor with nothing to read now has been told of nothing.
    pollfd ready {watch.fd, POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 0);
    drainMain();
    EXPECT_EQ(watch.calls, 0);
    folder.write("marker", ""); // and the watch does work
    ASSERT_TRUE(runMainUntil([&] { return watch.calls > 0; }));
    watch.source->cancel();
    drainMain();
}

TEST(FolderEvents, ABurstOfChangesArrivesAsOneHandlerCall)
{
    // Short names fill a read's buffer exactly; the longest names leave a
    // little room at its end that the next event does not fit in, which is
    // no sign of an empty queue.
    for (const std::string& temporary : {std::string("tmp"), std::string(NAME_MAX, 't')}) {
        SCOPED_TRACE(temporary.size());
        Folder folder;
        Watch watch(folder.path());
        for (int i = 0; i < 200; ++i) {
            folder.write(temporary, std::to_string(i));
            fs::rename(folder.path() / temporary, folder.path() / "state");
        }
        // Nothing ran yet: everything is queued in the kernel.
        ASSERT_TRUE(runMainUntil([&] { return watch.calls > 0; }));
        // runMainUntil returns at the first call. Draining afterwards gives a second call the
        // chance to arrive, so the count of 1 covers the whole burst of 200 rounds.
        drainMain();
        EXPECT_EQ(watch.calls, 1);
        // Drained: the next change is a call of its own.
        folder.write("after", "");
        ASSERT_TRUE(runMainUntil([&] { return watch.calls >= 2; }));
        EXPECT_EQ(watch.calls, 2);
        watch.source->cancel();
        drainMain();
    }
}

TEST(FolderEvents, TheFolderItselfDeletedOrMoved)
{
    {
        Folder folder;
        Watch watch(folder.path());
        fs::remove(folder.path());
        // Only the deletion bit is tested, so other kinds may come with it, while the move below
        // must be reported as a rename and nothing else.
        ASSERT_TRUE(runMainUntil([&] { return watch.kinds & folderDeleted; }));
        watch.source->cancel();
        drainMain();
    }
    {
        Folder folder;
        const fs::path moved = folder.path().string() + ".moved";
        Watch watch(folder.path());
        fs::rename(folder.path(), moved);
        ASSERT_TRUE(runMainUntil([&] { return watch.kinds & folderRenamed; }));
        EXPECT_EQ(describeFolderEvents(watch.kinds), "rename");
        // Moved back so that folder.path() names the folder again before the Folder object is
        // destroyed.
        fs::rename(moved, folder.path());
        watch.source->cancel();
        drainMain();
    }
}

TEST(FolderEvents, TheMaskFiltersKinds)
{
    Folder folder;
    Watch watch(folder.path(), folderDeleted | folderRenamed);
    folder.write("new", "x");
    const fs::path moved = folder.path().string() + ".moved";
    // The rename is queued after the write. Once it has been delivered, the missing write kind
    // shows filtering and not an event still on its way.
    fs::rename(folder.path(), moved);
    ASSERT_TRUE(runMainUntil([&] { return watch.calls > 0; }));
    EXPECT_EQ(describeFolderEvents(watch.kinds), "rename");
    fs::rename(moved, folder.path());
    watch.source->cancel();
    drainMain();
}

TEST(FolderEvents, CancelStopsEventsAndClosesTheDescriptorExactlyOnce)
{
    Folder folder;
    Watch watch(folder.path());
    std::weak_ptr<FolderEventSource> sourceWatch = watch.source;
    folder.write("before-cancel", "x"); // queued in the kernel, never delivered
    watch.source->cancel();
    watch.source->cancel(); // twice is harmless
    EXPECT_TRUE(watch.source->isCancelled());
    EXPECT_EQ(watch.closes, 0); // the cancel handler runs on a later turn
    drainMain();
    EXPECT_EQ(watch.closes, 1);
    EXPECT_FALSE(descriptorIsOpen(watch.fd));
    folder.write("after-cancel", "x");
    drainMain();
    EXPECT_EQ(watch.calls, 0);
    EXPECT_EQ(watch.closes, 1);
    // This drops the test's own reference. Expiry right after it shows that neither the executor
    // nor a handler still holds the cancelled source.
    watch.source.reset();
    EXPECT_TRUE(sourceWatch.expired());
}

TEST(FolderEvents, TheHandlerMayCancelItsOwnSource)
{
    Folder folder;
    Watch watch(folder.path());
    // Replaces the handler that Watch installed. The main loop has not turned since resume, so the
    // first one has not run.
    watch.source->setEventHandler([&] {
        ++watch.calls;
        watch.source->cancel();
    });
    folder.write("a", "x");
    // Waits for the close and not for the call, since the cancel handler runs on a later turn than
    // the cancel inside the event handler.
    ASSERT_TRUE(runMainUntil([&] { return watch.closes == 1; }));
    folder.write("b", "x");
    drainMain();
    EXPECT_EQ(watch.calls, 1);
    EXPECT_EQ(watch.closes, 1);
}

TEST(FolderEvents, NoHandlerRunsBeforeResume)
{
    Folder folder;
    const int fd = openForEvents(folder.path().string());
    ASSERT_GE(fd, 0);
    int calls = 0;
    auto source = FolderEventSource::make(fd, allFolderEvents, mainExecutor());
    source->setEventHandler([&] { ++calls; });
    source->setCancelHandler([fd] { ::close(fd); });
    folder.write("a", "x");
    drainMain();
    EXPECT_EQ(calls, 0);
    source->resume();
    // The change made before resume is held back, not lost: resuming delivers it without a further
    // write.
    ASSERT_TRUE(runMainUntil([&] { return calls == 1; }));
    source->cancel();
    drainMain();
}
