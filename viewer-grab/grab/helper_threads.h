#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace kelm {

// Runs part(0) .. part(count - 1), each exactly once, on the calling thread and on whichever
// of a few helper threads are idle, and returns when all have run. The caller works through
// the parts itself as well, so a job never waits for a helper that is busy with another job or
// that could not be started: at worst it runs alone. If parts throw, the first exception is
// thrown here once every part has finished.
void runInParts(std::size_t count, const std::function<void(std::size_t)>& part);

class PartsJob;

// Parts begun while the caller is still busy with other work, and finished by the caller: the
// same parts as runInParts, of which up to `helpersNow` idle helpers take some at once, and the
// others, with the caller, once it calls finish.
class PartsUnderWay {
  public:
    PartsUnderWay(std::size_t count, std::function<void(std::size_t)> part, std::size_t helpersNow);
    // Finishes the parts (see finish), dropping their failures.
    ~PartsUnderWay();
    PartsUnderWay(const PartsUnderWay&) = delete;
    PartsUnderWay& operator=(const PartsUnderWay&) = delete;

    // Runs the parts no thread has taken, with every idle helper, waits for those under way,
    // and throws the first failure of any. Once it has returned or thrown, no part runs any
    // more.
    void finish();

  private:
    std::shared_ptr<PartsJob> job_;
    std::size_t count_;
    std::size_t offered_ = 0;  // helpers offered the job so far
};

// How many threads can work on one job at once: the caller and the helpers, one per processor
// this process may run on, at most kMostThreads.
std::size_t partThreads();

// A 1600-pixel JPEG of a 1920 x 1080 or 3840 x 2160 crop still came back sooner with six threads
// than with four (paired runs of the same grabs on a busy six-processor machine).
inline constexpr std::size_t kMostThreads = 6;

}  // namespace kelm
