#include "runtime/lane.h"

#include "runtime/worker.h"

namespace kelm::runtime {

void Lane::submit(std::function<void()> work) {
    {
        MutexLock guard(lock_);
        if (running_ >= most_) {
            waiting_.push_back(std::move(work));
            return;
        }
        ++running_;
    }
    spawn([self = shared_from_this(), work = std::move(work)]() mutable {
        self->runFrom(std::move(work));
    });
}

void Lane::runFrom(std::function<void()> work) {
    for (;;) {
        try {
            work();
        } catch (...) {
            // Work reports its own failures; nothing may escape into the pool.
        }
        // What the work captured goes now, not when the next item is done.
        work = nullptr;
        MutexLock guard(lock_);
        if (waiting_.empty()) {
            --running_;
            return;
        }
        work = std::move(waiting_.front());
        waiting_.pop_front();
    }
}

}  // namespace kelm::runtime
