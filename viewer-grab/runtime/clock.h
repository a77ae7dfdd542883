#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kelm {
namespace runtime {

// What time limits and delays are measured on. The helper runs on the steady clock; a test
// substitutes a clock it moves itself, so that no limit has to pass in real time.
class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    // The monotonic clock of the machine.
    static const Clock& steady();

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // Waits on `changed` until `ready()` holds or this clock reaches `deadline`, and returns
    // ready(): condition_variable::wait_until with a predicate, measured on this clock. `lock`
    // holds the mutex that guards what ready() reads, on entry and on return; whoever makes
    // ready() true notifies `changed`.
    virtual bool waitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                           TimePoint deadline, const std::function<bool()>& ready) const = 0;
};

}  // namespace runtime

// Instants are nanoseconds of a monotonic clock; durations in replies are milliseconds.
using Instant = std::uint64_t;

inline Instant now(const runtime::Clock& clock = runtime::Clock::steady()) {
    return static_cast<Instant>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch())
            .count());
}

inline double milliseconds(Instant since, const runtime::Clock& clock = runtime::Clock::steady()) {
    return static_cast<double>(now(clock) - since) / 1'000'000.0;
}

}  // namespace kelm
