/*
 * Passes store writes from coroutines to one thread and brings their outcomes back. run queues a
 * job under mutex_ and sleeps on a timer; work takes jobs in order of arrival, and each job posts
 * its result to the caller's executor, where it cancels that timer.
 */
#include "Surface/StoreWriter.h"

#include "ActivityKit/ActivityStore.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace platform::surface {

namespace asio = boost::asio;

// thread_ is the last member, so all that work() uses exists before the thread starts.
StoreWriter::StoreWriter(std::filesystem::path folder)
    : folder_(std::move(folder))
    , thread_([this] { work(); })
{
}

StoreWriter::~StoreWriter()
{
    {
        // Set under the lock, or the worker could miss it between its test and its sleep. The
        // waiters of dropped jobs run into their bound and get unfinished.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_one();
    thread_.join();
}

void StoreWriter::work()
{
    // The connection is opened on first use and lives on this thread.
    std::unique_ptr<ActivityStore> store;
    for (;;) {
        std::function<void(ActivityStore&)> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            // Taken out under the lock but run after its release, so that run can queue more
            // during a slow write.
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (!store)
            store = std::make_unique<ActivityStore>(folder_);
        job(*store);
    }
}

asio::awaitable<StoreWriter::Outcome> StoreWriter::run(asio::any_io_executor executor,
    std::function<void(ActivityStore&)> write, std::chrono::milliseconds bound)
{
    // The waiter sleeps on a timer that the finished write cancels; the
    // shared state outlives a waiter that gave up.
    struct Pending {
        explicit Pending(asio::any_io_executor e)
            : timer(e)
        {
        }
        asio::steady_timer timer;
        bool done = false;
        std::optional<std::string> error;
    };
    auto pending = std::make_shared<Pending>(executor);
    pending->timer.expires_after(bound);
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back([pending, executor, write = std::move(write)](ActivityStore& store) {
            std::optional<std::string> error;
            try {
                write(store);
            } catch (const std::exception& e) {
                error = e.what();
            }
            // done and error change on the executor, not on the writer's thread; they have no lock
            // and need an executor that runs one handler at a time.
            asio::post(executor, [pending, error = std::move(error)]() mutable {
                pending->done = true;
                pending->error = std::move(error);
                pending->timer.cancel();
            });
        });
    }
    wake_.notify_one();
    co_await pending->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // The flag decides, not the timer's error: a write reported just as the bound passes still
    // counts.
    if (!pending->done)
        co_return Outcome {Outcome::Kind::unfinished, {}};
    if (pending->error)
        co_return Outcome {Outcome::Kind::failed, std::move(*pending->error)};
    co_return Outcome {Outcome::Kind::written, {}};
}

} // namespace platform::surface
