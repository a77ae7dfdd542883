#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "runtime/timer_service.h"

namespace kelm::test {

// Timers that fall due only when the test says so, so that stop timers are tested without
// waiting and without depending on how fast the machine is.
class ManualTimers final : public runtime::Timers {
  public:
    // The clock the capture measures its limits on; the timers here ignore it.
    explicit ManualTimers(const runtime::Clock& clock) : clock_(clock) {}

    const runtime::Clock& clock() const override { return clock_; }

    runtime::TimerHandle after(std::chrono::duration<double> delay,
                               std::function<void()> work) override {
        // A real handle that never falls due by itself: cancel() behaves as for any timer.
        runtime::TimerHandle handle = parked_.after(std::chrono::hours(24 * 365), [] {});
        std::lock_guard guard(lock_);
        timers_.push_back({delay.count(), handle, std::move(work)});
        return handle;
    }

    std::size_t count() {
        std::lock_guard guard(lock_);
        return timers_.size();
    }
    double delay(std::size_t timer) {
        std::lock_guard guard(lock_);
        return timers_.at(timer).delay;
    }

    // Takes timer's work as its service does when it falls due: from then on it cannot be
    // cancelled, and it runs when the caller runs it. Empty when it was cancelled first.
    std::function<void()> fallDue(std::size_t timer) {
        std::lock_guard guard(lock_);
        Timer& t = timers_.at(timer);
        return t.handle.cancel() ? std::move(t.work) : std::function<void()>();
    }
    // Falls due and runs at once; false when it had been cancelled.
    bool fire(std::size_t timer) {
        auto work = fallDue(timer);
        if (work) {
            work();
        }
        return static_cast<bool>(work);
    }

  private:
    struct Timer {
        double delay = 0;
        runtime::TimerHandle handle;
        std::function<void()> work;
    };
    const runtime::Clock& clock_;
    runtime::TimerService parked_;
    std::mutex lock_;
    std::vector<Timer> timers_;
};

}  // namespace kelm::test
