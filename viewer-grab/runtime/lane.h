#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "base/thread_safety.h"

namespace kelm::runtime {

// Work of one kind on the request threads (spawn): at most `most` items run at once, later ones
// wait their turn in order, as data instead of as threads. Work that waits holds its thread, so
// a lane bounds the threads that work of its kind can hold; work of other lanes never waits
// for it. Made with std::make_shared: running work keeps its lane alive.
class Lane : public std::enable_shared_from_this<Lane> {
  public:
    explicit Lane(int most) : most_(most) {}
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // Work must not throw; whatever it throws is swallowed.
    void submit(std::function<void()> work);

  private:
    // Runs `work`, then every item waiting behind it, on this thread.
    void runFrom(std::function<void()> work);

    const int most_;
    Mutex lock_;
    std::deque<std::function<void()>> waiting_ GUARDED_BY(lock_);
    int running_ GUARDED_BY(lock_) = 0;
};

}  // namespace kelm::runtime
