#pragma once

#include <mutex>

namespace kelm {

// The right to deliver one outcome: only the first claim succeeds.
class Once {
  public:
    bool claim() {
        std::lock_guard guard(lock_);
        if (claimed_) {
            return false;
        }
        claimed_ = true;
        return true;
    }

  private:
    std::mutex lock_;
    bool claimed_ = false;
};

}  // namespace kelm
