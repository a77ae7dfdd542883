#pragma once

#include <cstddef>
#include <functional>

namespace kelm {

// Runs part(0) .. part(count - 1), each exactly once, on the calling thread and on whichever
// of a few helper threads are idle, and returns when all have run. The caller works through
// the parts itself as well, so a job never waits for a helper that is busy with another job or
// that could not be started: at worst it runs alone. If parts throw, the first exception is
// thrown here once every part has finished.
void runInParts(std::size_t count, const std::function<void(std::size_t)>& part);

// How many threads can work on one job at once: the caller and the helpers, one per processor
// this process may run on, at most kMostThreads.
std::size_t partThreads();

// A 1600-pixel JPEG of a 1920 x 1080 or 3840 x 2160 crop still came back sooner with six threads
// than with four (paired runs of the same grabs on a busy six-processor machine).
inline constexpr std::size_t kMostThreads = 6;

}  // namespace kelm
