#include "runtime/worker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kelm::runtime {
namespace {

// A pool that grows with demand: work starts at once on an idle thread or a new one, so a task
// that waits never holds up another. Past kMostThreads work queues instead of exhausting the
// process; idle threads leave after a while so a burst does not pin its threads for good.
class WorkerPool {
  public:
    void submit(std::function<void()> work) {
        std::unique_lock guard(lock_);
        queue_.push_back(std::move(work));
        // Idle threads still count as idle until they wake, so compare against the whole queue.
        if (queue_.size() <= idle_) {
            guard.unlock();
            available_.notify_one();
            return;
        }
        if (threads_ < kMostThreads) {
            ++threads_;
            std::thread([this] { serve(); }).detach();
        }
    }

  private:
    static constexpr int kMostThreads = 512;
    static constexpr auto kIdleLife = std::chrono::seconds(30);

    void serve() {
        std::unique_lock guard(lock_);
        for (;;) {
            while (queue_.empty()) {
                ++idle_;
                const bool woken =
                    available_.wait_for(guard, kIdleLife, [this] { return !queue_.empty(); });
                --idle_;
                if (!woken) {
                    --threads_;
                    return;
                }
            }
            std::function<void()> work = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            try {
                work();
            } catch (...) {
                // Work reports its own failures; nothing may escape into the pool.
            }
            work = nullptr;
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable available_;
    std::deque<std::function<void()>> queue_;
    int threads_ = 0;
    std::size_t idle_ = 0;
};

WorkerPool& pool() {
    // Never destroyed: workers may still run while the process ends.
    static WorkerPool* shared = new WorkerPool();
    return *shared;
}

}  // namespace

void spawn(std::function<void()> work) {
    pool().submit(std::move(work));
}

}  // namespace kelm::runtime
