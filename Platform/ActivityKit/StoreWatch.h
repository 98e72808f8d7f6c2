#pragma once
// Learning, without polling, that what the store shows may have changed.
//
// Any process of the user may write to the store at any time. A watch calls
// `changed` on the executor it was made for after another process (or this
// one) commits to the store, and when time alone changes what is shown: the
// next stale date of an active activity, or the moment an ended activity
// leaves the screen. Several commits in quick succession arrive as one call
// (or a few), never as one call per file write; a write that changes nothing
// the store's readers see (a checkpoint, a connection opening or closing)
// calls nothing.
//
// Between those moments a watch does next to no work: it sleeps on the
// kernel's notice of file changes and on one timer set for the next date.
// It also follows the store folder's parent (so that a folder removed and
// made anew is found again), and wakes briefly for entries made or removed
// there, which it ignores.
// It never waits for another process's write lock: a store that another
// program holds for a long time stalls nothing on the executor.
//
// A store replaced underneath (its files deleted, or made anew by another
// process) is a change: the watch opens what is there now, and every store
// connection of the process looks again before its next use. A folder
// removed altogether is a change too (the store reads as empty); the watch
// follows the folder made again by the next program that writes to it.
//
// The callback runs on the executor, one call at a time, never after
// `cancel` (or the watch's destruction) returned; it may cancel or destroy
// the watch itself.

#include "ActivityKit/ActivityStore.h"
#include "Foundation/Result.h"

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class StoreWatch {
public:
    using Changed = std::function<void()>;

    // A running watch on the store in `folder` (made if it is missing, as the
    // store does), or why the folder cannot be watched, in plain words.
    static Result<std::unique_ptr<StoreWatch>> make(boost::asio::any_io_executor executor, Changed changed,
        std::filesystem::path folder = ActivityStore::defaultFolder());

    ~StoreWatch();
    StoreWatch(const StoreWatch&) = delete;
    StoreWatch& operator=(const StoreWatch&) = delete;

    // No call of `changed` after this; the kernel watch and the timer are let go.
    void cancel();

    struct Impl;

private:
    explicit StoreWatch(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace platform
