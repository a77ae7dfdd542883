#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>

#include "base/thread_safety.h"

namespace kelm::runtime {

// Threads that grow with demand: work starts at once on an idle thread or a new one. Past
// `mostThreads` busy threads work queues instead of exhausting the process; idle threads leave
// after a while, so a burst does not pin its threads for good. Work must not throw; whatever it
// throws is swallowed.
class WorkerPool {
  public:
    explicit WorkerPool(int mostThreads) : mostThreads_(mostThreads) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> work);

  private:
    void serve();

    const int mostThreads_;
    Mutex lock_;
    std::condition_variable available_;
    std::deque<std::function<void()>> queue_ GUARDED_BY(lock_);
    int threads_ GUARDED_BY(lock_) = 0;
    std::size_t idle_ GUARDED_BY(lock_) = 0;
};

// Two pools, so that no task can hold a thread that the work it waits for needs: request tasks
// run on one, and the work they wait for (an operation raced against its time limit) on the
// other. A request task waiting for its operation therefore never keeps that operation queued.

// Runs a request task without waiting for it. As many run at once as the request loop lets in.
void spawn(std::function<void()> work);

// Runs work that a request task may wait for. Operations get threads of their own up to a bound
// far above the requests in flight, so only operations stuck in the platform (abandoned by
// their time limits) can ever make a later one queue.
void spawnOperation(std::function<void()> work);

}  // namespace kelm::runtime
