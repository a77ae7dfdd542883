#pragma once

// Locks that clang's thread-safety analysis (-Wthread-safety) can follow, and the annotations
// that tell it which lock guards which field:
//
//   Mutex lock_;
//   int count_ GUARDED_BY(lock_) = 0;
//   void bump() { MutexLock guard(lock_); ++count_; }
//   void bumpLocked() REQUIRES(lock_);
//
// libstdc++'s std::mutex carries no annotations, so Mutex wraps one. Under compilers other than
// clang the annotations compile to nothing and Mutex costs exactly what std::mutex costs.
//
// Waits are written as loops around MutexLock::wait (`while (!ready_) guard.wait(changed_);`)
// rather than with a predicate, so that the condition is read where the analysis sees the lock.

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KELM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KELM_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KELM_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KELM_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KELM_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KELM_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) KELM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KELM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KELM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KELM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KELM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) KELM_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KELM_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace kelm {

// A std::mutex the analysis knows as a lock.
class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    // Tells the analysis that the caller holds this lock, where it cannot see that two names
    // are one lock. Checks nothing: the caller asserts why the two are the same.
    void assumeHeld() const KELM_THREAD_ANNOTATION(assert_capability(this)) {}

  private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds a Mutex for its scope, like std::unique_lock: it may let go and take the lock again in
// between, and condition variables wait on it.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void lock() ACQUIRE() { lock_.lock(); }
    void unlock() RELEASE() { lock_.unlock(); }

    // Each releases the lock while it waits and holds it again when it returns.
    void wait(std::condition_variable& condition) { condition.wait(lock_); }
    template <class Clock, class Duration>
    std::cv_status waitUntil(std::condition_variable& condition,
                             const std::chrono::time_point<Clock, Duration>& deadline) {
        return condition.wait_until(lock_, deadline);
    }
    template <class Rep, class Period>
    std::cv_status waitFor(std::condition_variable& condition,
                           const std::chrono::duration<Rep, Period>& limit) {
        return condition.wait_for(lock_, limit);
    }

    // The lock as the standard library knows it, for waits of interfaces that take one (such
    // as runtime::Clock::waitUntil). Such a wait lets go of the lock only while it waits, so the
    // analysis rightly takes it as held throughout.
    std::unique_lock<std::mutex>& native() { return lock_; }

  private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace kelm
