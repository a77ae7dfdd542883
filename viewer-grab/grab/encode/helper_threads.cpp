/*
 * Shares the numbered parts of a job between the calling thread and a pool of detached threads.
 * runInParts queues one reference to the Job for each helper it wants, claims parts through the
 * same atomic counter as the helpers, then waits until the finished count reaches the total. The
 * queue and each Job have separate locks. Shared ownership keeps a Job alive for a helper that
 * dequeues it after the caller has gone.
 */
#include "grab/encode/helper_threads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "base/thread_safety.h"

namespace kelm {
namespace {

std::size_t usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask can hold fewer processors than the machine has. The call fails if the
    // kernel's mask is larger than cpu_set_t; the fallback may then report 0 for unknown, hence
    // its own floor of 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

class Job {
  public:
    Job(std::size_t count, const std::function<void(std::size_t)>& part)
        : count_(count), part_(&part) {}

    // Runs parts until none is left unclaimed. A helper that comes late claims nothing and so
    // never touches `part`, which lives only as long as the caller waits.
    void work() {
        // Each index goes to exactly one thread. With three parts and two threads, the claims 0, 1
        // and 2 run, and 3 and 4 end the two loops.
        for (std::size_t i; (i = next_.fetch_add(1)) < count_;) {
            std::exception_ptr failure;
            try {
                (*part_)(i);
            } catch (...) {
                failure = std::current_exception();
            }
            // Parts run outside the lock. Taking it afterwards also makes what the part wrote
            // visible to the caller, which reads finished_ under the same lock. A part that threw
            // is counted too, or the caller would wait forever.
            MutexLock guard(lock_);
            if (failure && !failure_) {
                failure_ = failure;
            }
            if (++finished_ == count_) {
                done_.notify_all();
            }
        }
    }

    void waitAndRethrow() {
        MutexLock guard(lock_);
        while (finished_ != count_) {
            guard.wait(done_);
        }
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

  private:
    const std::size_t count_;
    const std::function<void(std::size_t)>* part_;
    std::atomic<std::size_t> next_{0};
    Mutex lock_;
    std::condition_variable done_;
    std::size_t finished_ GUARDED_BY(lock_) = 0;
    std::exception_ptr failure_ GUARDED_BY(lock_);
};

class Helpers {
  public:
    Helpers() {
        // One less than the threads wanted, because the caller is the remaining one: eight
        // processors give five helpers, one processor gives none.
        const std::size_t wanted = std::min(usableProcessors(), kMostThreads) - 1;
        for (std::size_t i = 0; i < wanted; ++i) {
            try {
                // The other members are already initialised here, so a thread may enter serve() at
                // once. It never touches started_, which therefore needs no lock.
                std::thread([this] { serve(); }).detach();
                ++started_;
            } catch (const std::system_error&) {
                break;  // no more threads now: the jobs run with fewer hands
            }
        }
    }

    std::size_t count() const { return started_; }

    void offer(const std::shared_ptr<Job>& job, std::size_t helpers) {
        {
            MutexLock guard(lock_);
            for (std::size_t i = 0; i < helpers; ++i) {
                waiting_.push_back(job);
            }
        }
        if (helpers == 1) {
            work_.notify_one();
        } else {
            work_.notify_all();
        }
    }

  private:
    [[noreturn]] void serve() {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                MutexLock guard(lock_);
                while (waiting_.empty()) {
                    guard.wait(work_);
                }
                job = std::move(waiting_.front());
                waiting_.pop_front();
            }
            // Runs with the queue unlocked so that other helpers can fetch work meanwhile. The
            // reference is dropped at the end of each turn, before the helper sleeps again.
            job->work();
        }
    }

    std::size_t started_ = 0;
    Mutex lock_;
    std::condition_variable work_;
    std::deque<std::shared_ptr<Job>> waiting_ GUARDED_BY(lock_);
};

// Started with the first job and never stopped: the helpers sleep while there is no work, and
// the process ends without waiting for them.
Helpers& helpers() {
    static Helpers* const shared = new Helpers();
    return *shared;
}

}  // namespace

std::size_t partThreads() {
    return helpers().count() + 1;
}

void runInParts(std::size_t count, const std::function<void(std::size_t)>& part) {
    // Leaves out the caller's own share: 12 parts on 6 threads ask for 5 helpers, 1 part asks for
    // none, and a count of 0 stays 0 instead of wrapping round.
    const std::size_t helping = std::min(count, partThreads()) - (count > 0 ? 1 : 0);
    if (helping == 0) {
        for (std::size_t i = 0; i < count; ++i) {
            part(i);
        }
        return;
    }
    const auto job = std::make_shared<Job>(count, part);
    helpers().offer(job, helping);
    job->work();
    // Helpers may still be running parts they claimed when the caller finds none left, and they
    // use `part` by pointer, so returning before this wait would leave them with a dangling one.
    job->waitAndRethrow();
}

}  // namespace kelm
