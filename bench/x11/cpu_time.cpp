/*
 * Reads CPU time as running totals, so a cost is the difference of two readings: the caller's own
 * from the process clock, another process's by adding up its threads' counts under /proc.
 */
#include "cpu_time.h"

#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kelm::bench {

double ownCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double processCpuMilliseconds(pid_t pid) {
    // Each thread's schedstat starts with its time on a CPU in nanoseconds.
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    bool any = false;
    // For a process that is gone, the error code leaves the loop empty and the result -1.
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long nanoseconds = 0;
        if (stat >> nanoseconds) {
            total += static_cast<double>(nanoseconds) / 1e6;
            any = true;
        }
    }
    return any ? total : -1;
}

}  // namespace kelm::bench
