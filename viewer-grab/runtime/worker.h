#pragma once

#include <functional>

namespace kelm::runtime {

// Runs work on a worker thread of its own, without waiting for it. A request that waits on the
// screen never holds up another. Work must not throw; whatever it throws is swallowed.
void spawn(std::function<void()> work);

}  // namespace kelm::runtime
