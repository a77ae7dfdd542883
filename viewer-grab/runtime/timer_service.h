#pragma once

#include <chrono>
#include <functional>
#include <memory>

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

// What schedules delayed work. The helper uses TimerService::shared(); tests may stand in.
class Timers {
  public:
    virtual ~Timers() = default;
    // Any delay is accepted: negative runs at once, huge ones are capped far in the future
    // (about a century), so no value can overflow the clock.
    virtual TimerHandle after(std::chrono::duration<double> delay, std::function<void()> work) = 0;
};

// Runs work after a delay on the steady clock, on one thread of its own. Work runs one item at
// a time, so it must be short (hand anything long to a worker).
class TimerService final : public Timers {
  public:
    static TimerService& shared();

    TimerHandle after(std::chrono::duration<double> delay, std::function<void()> work) override;

    TimerService();
    ~TimerService() override;
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelm::runtime
