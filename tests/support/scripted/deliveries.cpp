/*
 * Gives a scripted answer at once, from a delayed thread, or on demand from held_. Two locks
 * divide the state: lock_ guards the lists, while the shared one guards the stop flag that
 * sleeping threads watch. Answers run with neither lock held, so they may call back into run().
 */
#include "deliveries.h"

namespace kelm::scripted {

Deliveries::~Deliveries() {
    {
        // Set under the lock so that a thread about to wait cannot miss both the flag and the
        // notification.
        std::lock_guard guard(shared_->lock);
        shared_->stopped = true;
    }
    shared_->stopping.notify_all();
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(lock_);
        threads.swap(threads_);
        held_.clear();
    }
    for (std::thread& thread : threads) {
        // The last owner may let go inside an answer, on a delivery thread; that thread only
        // returns after its answer, so leaving it to finish alone is safe.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

void Deliveries::dropHeld() {
    // Declared outside the guard's scope, so the answers are destroyed after lock_ is released.
    std::vector<std::function<void()>> held;
    {
        std::lock_guard guard(lock_);
        held.swap(held_);
    }
}

void Deliveries::answerHeld() {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard guard(lock_);
        held.swap(held_);
    }
    for (auto& answer : held) {
        answer();
    }
}

void Deliveries::run(Timing timing, std::atomic<int>& calls, std::function<void()> answer) {
    switch (timing.kind) {
        case Timing::Kind::immediately:
            ++calls;
            answer();
            return;
        case Timing::Kind::never: {
            std::lock_guard guard(lock_);
            held_.push_back(std::move(answer));
            ++calls;
            return;
        }
        case Timing::Kind::after: {
            std::lock_guard guard(lock_);
            // Captures shared_ by value and not this, as a detached thread may outlive the object.
            threads_.emplace_back([shared = shared_, delay = timing.delay,
                                   answer = std::move(answer)] {
                {
                    std::unique_lock wait(shared->lock);
                    if (shared->stopping.wait_for(wait, delay, [&] { return shared->stopped; })) {
                        return;
                    }
                }
                answer();
            });
            ++calls;
            return;
        }
    }
}

}  // namespace kelm::scripted
