#pragma once

#include "base/thread_safety.h"

namespace kelm {

// The right to deliver one outcome: only the first claim succeeds.
class Once {
  public:
    bool claim() {
        MutexLock guard(lock_);
        if (claimed_) {
            return false;
        }
        claimed_ = true;
        return true;
    }

  private:
    Mutex lock_;
    bool claimed_ GUARDED_BY(lock_) = false;
};

}  // namespace kelm
