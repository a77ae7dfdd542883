#include "runtime/worker.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace kelm::runtime {
namespace {

constexpr auto kIdleLife = std::chrono::seconds(30);

// Request tasks come through lanes, each of which runs a few at once; this bound lies far beyond
// what they ever hold, and only keeps a fault from exhausting the process.
constexpr int kMostRequestThreads = 4096;
// Every running request may wait for one operation, and abandoned operations may linger on top
// of those until the platform answers them.
constexpr int kMostOperationThreads = 2 * kMostRequestThreads;

// Never destroyed: workers may still run while the process ends.
WorkerPool& requestPool() {
    static WorkerPool* pool = new WorkerPool(kMostRequestThreads);
    return *pool;
}

WorkerPool& operationPool() {
    static WorkerPool* pool = new WorkerPool(kMostOperationThreads);
    return *pool;
}

}  // namespace

void WorkerPool::submit(std::function<void()> work) {
    MutexLock guard(lock_);
    queue_.push_back(std::move(work));
    // Idle threads still count as idle until they wake, so compare against the whole queue.
    if (queue_.size() <= idle_) {
        guard.unlock();
        available_.notify_one();
        return;
    }
    if (threads_ >= mostThreads_) {
        return;  // a busy thread takes it when it is done
    }
    ++threads_;
    // Made outside the lock: in a burst, threads are made by many submitters at once.
    guard.unlock();
    try {
        std::thread([this] { serve(); }).detach();
    } catch (const std::system_error&) {
        // The system has no thread to spare: the work waits for one of ours.
        guard.lock();
        --threads_;
    }
}

void WorkerPool::serve() {
    MutexLock guard(lock_);
    for (;;) {
        while (queue_.empty()) {
            ++idle_;
            const auto idleUntil = std::chrono::steady_clock::now() + kIdleLife;
            while (queue_.empty()) {
                if (guard.waitUntil(available_, idleUntil) == std::cv_status::timeout) {
                    break;
                }
            }
            --idle_;
            if (queue_.empty()) {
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

void spawn(std::function<void()> work) {
    requestPool().submit(std::move(work));
}

void spawnOperation(std::function<void()> work) {
    operationPool().submit(std::move(work));
}

}  // namespace kelm::runtime
