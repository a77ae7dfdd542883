#include "runtime/clock.h"

namespace kelm::runtime {
namespace {

class SteadyClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    bool waitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline, const std::function<bool()>& ready) const override {
        return changed.wait_until(lock, deadline, ready);
    }
};

}  // namespace

const Clock& Clock::steady() {
    // Never destroyed: the shared timer service's thread may still read it while the process ends.
    static const Clock* clock = new SteadyClock();
    return *clock;
}

}  // namespace kelm::runtime
