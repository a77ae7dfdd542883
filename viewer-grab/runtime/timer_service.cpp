/*
 * One thread sleeps until the earliest deadline in a sorted queue, then runs that entry's work
 * with the lock released. Scheduling, cancelling and shutdown meet that thread under a single
 * lock, and each handle shares a small pending flag with its queue entry. Whichever side clears
 * the flag first decides whether the work runs.
 */
#include "runtime/timer_service.h"

#include <cassert>
#include <condition_variable>
#include <map>
#include <thread>

#include "base/bounded.h"
#include "base/thread_safety.h"

namespace kelm::runtime {

struct TimerHandle::State {
    Mutex* lock = nullptr;  // the service's lock
    bool pending GUARDED_BY(lock) = true;
};

// Only clears the flag: the entry and its work stay queued until the deadline, when run() drops
// them. A second call returns false, and so does one made while the work is running, without
// waiting for it to finish.
bool TimerHandle::cancel() {
    if (!state_) {
        return false;
    }
    MutexLock guard(*state_->lock);
    const bool wasPending = state_->pending;
    state_->pending = false;
    return wasPending;
}

struct TimerService::Impl {
    struct Entry {
        std::shared_ptr<TimerHandle::State> state;
        std::function<void()> work;
    };

    explicit Impl(const Clock& on) : clock(on) {}

    const Clock& clock;
    Mutex lock;
    std::condition_variable changed;
    // Sorted by deadline; entries with equal deadlines keep the order they were added in.
    std::multimap<Clock::TimePoint, Entry> queue GUARDED_BY(lock);
    bool stopping GUARDED_BY(lock) = false;
    std::thread thread;

    void run() {
        MutexLock guard(lock);
        while (!stopping) {
            if (queue.empty()) {
                guard.wait(changed);
                continue;
            }
            const auto first = queue.begin();
            if (const Clock::TimePoint due = first->first; clock.now() < due) {
                // Only this thread takes entries out, so the queue stays non-empty meanwhile.
                clock.waitUntil(changed, guard.native(), due, [&]() REQUIRES(lock) {
                    // Asleep until 10, an entry due at 4 ends the wait so the loop picks a new
                    // first; one due at 12 does not.
                    return stopping || queue.begin()->first < due;
                });
                continue;
            }
            Entry entry = std::move(first->second);
            queue.erase(first);
            assert(entry.state->lock == &lock);
            entry.state->lock->assumeHeld();
            if (!entry.state->pending) {
                continue;
            }
            // Cleared before unlocking, so a cancel() from here on reports that it came too late.
            entry.state->pending = false;
            guard.unlock();
            try {
                entry.work();
            } catch (...) {
                // Timer work reports through its own channels; a throw must not end the service.
            }
            guard.lock();
        }
    }
};

TimerService::TimerService(const Clock& clock) : impl_(std::make_unique<Impl>(clock)) {
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

TimerService::~TimerService() {
    {
        MutexLock guard(impl_->lock);
        // Set under the lock so run() cannot miss it between its check and its wait.
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    // Waits for work already running; entries still queued are discarded without running.
    impl_->thread.join();
}

TimerService& TimerService::shared() {
    // Never destroyed: work may still be scheduled while the process ends.
    static TimerService* service = new TimerService();
    return *service;
}

const Clock& TimerService::clock() const {
    return impl_->clock;
}

TimerHandle TimerService::after(std::chrono::duration<double> delay, std::function<void()> work) {
    const auto deadline = deadlineAfter(impl_->clock.now(), delay.count());

    auto state = std::make_shared<TimerHandle::State>();
    state->lock = &impl_->lock;
    {
        MutexLock guard(impl_->lock);
        impl_->queue.emplace(deadline, Impl::Entry{state, std::move(work)});
    }
    impl_->changed.notify_all();
    return TimerHandle(std::move(state));
}

}  // namespace kelm::runtime
