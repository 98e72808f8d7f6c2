/*
 * Holds back updates that follow too closely on an activity's last write, and retries on a thread
 * the slots handed to PendingWrites until they land or are given up. Both halves rely on
 * mergeSlot: when two slots for one activity meet, it folds them into one, and the older must be
 * `into`. Spacing works on the main thread without a lock and passes what it held to its submit
 * function. PendingWrites shares its state with its thread under mutex_, which run releases while
 * it opens or writes; a failed slot returns through keepFailed and is tried again after a pause.
 */
#include "ActivityKit/StoreWrites.h"

#include "ActivityKit/ActivityStore.h"
#include "App/Application.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <memory>
#include <utility>

namespace platform::store {

namespace asio = boost::asio;
constexpr auto spacing = ActivityStore::updateSpacing;

namespace {

// How long an idle thread waits for more before it goes; a burst of changes
// then keeps one thread instead of starting one a change.
constexpr std::chrono::milliseconds linger {250};
// Pauses between attempts while the store refuses.
constexpr std::chrono::milliseconds firstPause {20};
constexpr std::chrono::milliseconds longestPause {1000};
// One attempt waits this long for another process's write lock, so that
// deadlines are looked at in between.
constexpr int attemptBusyTimeoutMs = 1000;

std::exception_ptr notTaken(const char* what, const std::string& reason)
{
    return std::make_exception_ptr(ActivityError(
        std::string("The Live Activity store could not take the ") + what + ": " + reason + "."));
}

} // namespace

void Waiter::complete(std::exception_ptr failure)
{
    if (!handler_)
        return;
    // Moving the handler out leaves handler_ null, which makes a second call do nothing. Posting
    // also means no caller's code runs inside this call, which PendingWrites makes with its mutex
    // held.
    asio::post(home_, [handler = std::move(handler_), failure]() mutable { std::move (*handler)(failure); });
}

void Slot::complete()
{
    if (update && update->waiter)
        update->waiter->complete();
    if (end)
        for (auto& w : end->waiters)
            w.complete();
}

Spacing::Spacing(Submit submit)
    : submit_(std::move(submit))
{
}

Spacing::~Spacing()
{
    // Set before submitting, so that a slot coming back through hold is let through instead of
    // being held again.
    closing_ = true;
    for (auto& [id, entry] : entries_)
        if (entry.held)
            submit_(id, *std::exchange(entry.held, std::nullopt));
}

bool Spacing::hold(const std::string& id, Slot& slot)
{
    const auto found = entries_.find(id);
    if (closing_ || found == entries_.end())
        return false;
    Entry& entry = found->second;
    // An end, or a slot with only a refusal or opened URLs, goes at once. What is held is older,
    // so it is the one merged into; resetting the timer cancels its wait.
    if (slot.end || !slot.update) {
        if (entry.held) {
            Slot held = *std::exchange(entry.held, std::nullopt);
            entry.timer.reset();
            mergeSlot(held, std::move(slot));
            slot = std::move(held);
        }
        return false;
    }
    const auto due = entry.last + spacing;
    // With something held already, the slot joins it even if the spacing has just passed: the
    // timer's turn is still to come and submits both as one.
    if (!entry.held && Clock::now() >= due)
        return false;
    if (entry.held) {
        mergeSlot(*entry.held, std::move(slot));
        return true;
    }
    entry.held = std::move(slot);
    entry.timer = std::make_unique<asio::steady_timer>(mainExecutor(), due);
    entry.timer->async_wait([this, id](const boost::system::error_code& error) {
        if (!error)
            release(id);
    });
    return true;
}

void Spacing::release(const std::string& id)
{
    const auto found = entries_.find(id);
    if (found == entries_.end() || !found->second.held)
        return;
    submit_(id, *std::exchange(found->second.held, std::nullopt));
}

void Spacing::wrote(const std::string& id)
{
    const auto now = Clock::now();
    // Only entries whose spacing still runs, or that hold something, are
    // kept: the map stays as small as the number of activities written in
    // the last few milliseconds.
    for (auto it = entries_.begin(); it != entries_.end();)
        it = !it->second.held && now - it->second.last >= spacing && it->first != id ? entries_.erase(it)
                                                                                     : std::next(it);
    // Makes the entry if there is none; without one, hold lets the next update straight through.
    entries_[id].last = now;
}

PendingWrites::PendingWrites(Open open, Write write)
    : open_(std::move(open))
    , write_(std::move(write))
{
}

PendingWrites::~PendingWrites()
{
    {
        // Taken so that the flag cannot change between the thread's check of it and its going to
        // sleep, which would lose the wake-up.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool PendingWrites::idle()
{
    std::lock_guard lock(mutex_);
    // A slot being written is in neither order_ nor pending_, so writing_ has to be asked as well.
    return order_.empty() && !writing_;
}

void mergeSlot(Slot& into, Slot&& later)
{
    if (later.refusal)
        into.refusal = std::move(later.refusal);
    for (auto& url : later.opens)
        into.opens.push_back(std::move(url));
    if (later.update) {
        if (into.end) {
            if (later.update->waiter)
                later.update->waiter->complete(); // after an end it would be ignored
        } else {
            if (into.update) {
                if (into.update->waiter)
                    into.update->waiter->complete(); // overtaken by newer content
                // The earlier deadline stays: an update due at 10 s, replaced by one due at 14 s,
                // is still due at 10 s. Otherwise a steady stream of updates would put off the
                // answer for ever.
                later.update->deadline = std::min(later.update->deadline, into.update->deadline);
            }
            into.update = std::move(later.update);
        }
    }
    if (later.end) {
        if (into.end) {
            for (auto& w : later.end->waiters)
                into.end->waiters.push_back(std::move(w));
            into.end->contentState = std::move(later.end->contentState);
            into.end->policy = later.end->policy;
        } else {
            into.end = std::move(later.end);
        }
    }
}

void PendingWrites::add(const std::string& id, Slot slot)
{
    {
        std::lock_guard lock(mutex_);
        auto [at, fresh] = pending_.try_emplace(id);
        mergeSlot(at->second, std::move(slot));
        if (fresh)
            order_.push_back(id);
        if (!running_) {
            // Joining under the mutex cannot deadlock: run clears running_ as its last step under
            // the lock and does not take it again.
            if (thread_.joinable())
                thread_.join(); // one that has just gone idle
            running_ = true;
            thread_ = std::thread([this] { run(); });
            return;
        }
    }
    wake_.notify_all();
}

// Called with mutex_ held. An id is in order_ exactly when it is in pending_, and only once; each
// change here keeps the two in step.
void PendingWrites::keepFailed(const std::string& id, Slot&& failed, const std::string& reason)
{
    if (auto later = pending_.find(id); later != pending_.end()) {
        // What arrived during the attempt is newer, so it is merged into the failed slot, not the
        // other way round. Its id is already queued.
        mergeSlot(failed, std::move(later->second));
        later->second = std::move(failed);
    } else {
        // Behind the others: each activity gets its turn while the store refuses.
        pending_.emplace(id, std::move(failed));
        order_.push_back(id);
    }
    // What has waited too long is answered, whether or not its turn came:
    // the store refuses everyone alike.
    const auto now = std::chrono::steady_clock::now();
    for (auto it = order_.begin(); it != order_.end();) {
        Slot& slot = pending_.at(*it);
        if (auto& update = slot.update; update && now >= update->deadline) {
            if (update->waiter) {
                update->waiter->complete(notTaken("update", reason));
                update->waiter.reset(); // the content itself still waits
            }
            if (closing_)
                update.reset();
        }
        if (auto& end = slot.end; end && now >= end->deadline) {
            for (auto& w : end->waiters)
                w.complete(notTaken("end", reason));
            end.reset();
        }
        // Refusals and URLs have no deadline of their own; left alone in a slot, they would keep
        // the closing thread retrying while the store refuses.
        if (closing_ && !slot.update && !slot.end) {
            slot.refusal.reset();
            slot.opens.clear();
        }
        if (slot.empty()) {
            // The key is read from order_, so the map entry must go first.
            pending_.erase(*it);
            it = order_.erase(it);
        } else {
            ++it;
        }
    }
}

void PendingWrites::run()
{
    sqlite::Connection db; // this thread's own, closed when it goes
    std::unique_lock lock(mutex_);
    auto pause = firstPause;
    for (;;) {
        if (order_.empty()) {
            // Closing ends the loop only once the queue is empty, so the destructor's join waits
            // for the remaining slots to be written or dropped.
            if (closing_ || !wake_.wait_for(lock, linger, [this] { return !order_.empty() || closing_; }))
                break;
            continue;
        }
        std::string id = std::move(order_.front());
        order_.pop_front();
        // Taken out whole, so that an add for the same id during the write starts a fresh slot and
        // queues it again.
        auto node = pending_.extract(id);
        Slot slot = std::move(node.mapped());
        writing_ = true;
        lock.unlock();

        std::optional<std::string> failure;
        try {
            // Opening inside the try makes a failure to open count as a failed attempt; db stays
            // empty and the next attempt opens again.
            if (!db) {
                db = open_();
                sqlite3_busy_timeout(db.get(), attemptBusyTimeoutMs);
            }
            write_(db, id, slot);
        } catch (const std::exception& e) {
            failure = e.what();
        }

        lock.lock();
        writing_ = false;
        if (!failure) {
            slot.complete();
            pause = firstPause;
            continue;
        }
        keepFailed(id, std::move(slot), *failure);
        // No condition here: a new add or the destructor cuts the pause short. Repeated failures
        // wait up to 20, 40, 80 ms and so on, to at most 1000.
        wake_.wait_for(lock, pause);
        pause = std::min(pause * 2, longestPause);
    }
    running_ = false;
}

} // namespace platform::store
