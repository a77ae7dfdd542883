#include "runtime/timer_service.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/bounded.h"

namespace kelm::runtime {

struct TimerHandle::State {
    std::mutex* lock = nullptr;  // the service's lock, which guards `pending`
    bool pending = true;
};

bool TimerHandle::cancel() {
    if (!state_) {
        return false;
    }
    std::lock_guard guard(*state_->lock);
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
    std::mutex lock;
    std::condition_variable changed;
    std::multimap<Clock::TimePoint, Entry> queue;
    bool stopping = false;
    std::thread thread;

    void run() {
        std::unique_lock guard(lock);
        while (!stopping) {
            if (queue.empty()) {
                changed.wait(guard);
                continue;
            }
            const auto first = queue.begin();
            if (const Clock::TimePoint due = first->first; clock.now() < due) {
                // Only this thread takes entries out, so the queue stays non-empty meanwhile.
                clock.waitUntil(changed, guard, due,
                                [&] { return stopping || queue.begin()->first < due; });
                continue;
            }
            Entry entry = std::move(first->second);
            queue.erase(first);
            if (!entry.state->pending) {
                continue;
            }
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
        std::lock_guard guard(impl_->lock);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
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
        std::lock_guard guard(impl_->lock);
        impl_->queue.emplace(deadline, Impl::Entry{state, std::move(work)});
    }
    impl_->changed.notify_all();
    return TimerHandle(std::move(state));
}

}  // namespace kelm::runtime
