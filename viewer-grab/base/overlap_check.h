#pragma once

#include <atomic>
#include <cassert>

namespace kelm {

// For objects whose calls must never overlap because their callers serialise them: debug builds
// stop at the first call that begins while another is still running. Release builds check
// nothing.
//
//   OverlapCheck calls_;
//   void Thing::run() { const OverlapCheck::Scope only(calls_); ... }
class OverlapCheck {
  public:
    class Scope {
      public:
        explicit Scope(const OverlapCheck& check) : check_(check) {
#ifndef NDEBUG
            const bool overlapped = check_.inUse_.exchange(true, std::memory_order_acquire);
            assert(!overlapped && "calls that must not overlap did");
#endif
        }
        ~Scope() {
#ifndef NDEBUG
            check_.inUse_.store(false, std::memory_order_release);
#endif
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        [[maybe_unused]] const OverlapCheck& check_;
    };

  private:
    // Present in every build, so that the object's layout does not depend on NDEBUG.
    mutable std::atomic<bool> inUse_{false};
};

}  // namespace kelm
