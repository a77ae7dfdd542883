#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "runtime/clock.h"

namespace kelm::runtime {

// A scheduled piece of work that can be cancelled until it starts.
class TimerHandle {
  public:
    TimerHandle() = default;
    // Returns true when the work had not started and now never will.
    bool cancel();
    bool valid() const { return state_ != nullptr; }

  private:
    friend class TimerService;
    struct State;
    explicit TimerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// What schedules delayed work, and the clock its delays and the time limits of its users are
// measured on. The helper uses TimerService::shared(); tests may stand in.
class Timers {
  public:
    virtual ~Timers() = default;
    virtual const Clock& clock() const = 0;
    // Any delay is accepted: negative or not a number runs at once, huge ones are capped far in
    // the future (kLongestWaitSeconds), so no value can overflow the clock.
    virtual TimerHandle after(std::chrono::duration<double> delay, std::function<void()> work) = 0;
};

// Runs work after a delay on its clock, on one thread of its own. Work runs one item at a time,
// so it must be short (hand anything long to a worker).
class TimerService final : public Timers {
  public:
    // On the steady clock.
    static TimerService& shared();

    const Clock& clock() const override;
    TimerHandle after(std::chrono::duration<double> delay, std::function<void()> work) override;

    // `clock` must outlive the service.
    explicit TimerService(const Clock& clock = Clock::steady());
    ~TimerService() override;
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelm::runtime
