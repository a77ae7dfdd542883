#pragma once

// CPU time spent so far, to tell which side of a capture its time goes to whatever else the
// machine runs meanwhile: our own process, and the X server answering it.

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace kelm::bench {

// Milliseconds of CPU this process (all its threads) has used.
double ownCpuMilliseconds();

// Milliseconds of CPU process `pid` (all its threads) has used, in nanoseconds' precision
// (the scheduler's own count, where the tick-counted figures of /proc/<pid>/stat would be
// far coarser than one capture); -1 when it cannot be read.
double processCpuMilliseconds(pid_t pid);

// Waits until the processes have been idle together for a while (a desktop's start-up
// animations over), at most `limit`; false when they never were.
bool waitUntilIdle(const std::vector<pid_t>& pids, std::chrono::milliseconds limit);

}  // namespace kelm::bench
