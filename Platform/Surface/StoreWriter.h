#pragma once
// The live surface's writes to the store (dismissals, the journal's opens),
// done on a thread of their own with a connection of their own, so that a
// write that meets a busy store (another process holding the write lock)
// never holds up the page's other requests. The caller waits for the
// outcome, on its own executor, for a bounded time.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {
class ActivityStore;
}

namespace platform::surface {

class StoreWriter {
public:
    // Writes to the store in `folder`.
    explicit StoreWriter(std::filesystem::path folder);
    // Waits for the write under way, if any; queued ones are dropped.
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // What became of a write.
    struct Outcome {
        enum class Kind {
            written, // the write landed
            failed, // the store refused it; `error` says why
            unfinished, // not done within the bound; it may still land later
        };
        Kind kind = Kind::written;
        std::string error;
    };

    // Runs `write` on the writer's thread and resumes on `executor` when it
    // is done or `bound` has passed, whichever comes first.
    boost::asio::awaitable<Outcome> run(boost::asio::any_io_executor executor,
        std::function<void(ActivityStore&)> write, std::chrono::milliseconds bound);

private:
    void work();

    std::filesystem::path folder_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(ActivityStore&)>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace platform::surface
