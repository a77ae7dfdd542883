/*
 * Reads how much CPU time this process or another has used, and builds on that a wait for a group
 * of processes to settle. The readings are running totals, so a caller takes one before and one
 * after the work and subtracts. The wait does the same over back-to-back windows, until one passes
 * in which each process stayed below a limit.
 */
#include "cpu_time.h"

#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
    // With the error code, a pid that is gone gives an empty loop instead of an exception, and the
    // result is -1.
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

bool waitUntilIdle(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
    // Idle: under 1 % of a core each over a quarter second, a compositor's frame or two at most.
    constexpr auto kWindow = std::chrono::milliseconds(250);
    constexpr double kMostBusy = 2.5;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto used = [&] {
        std::vector<double> times;
        for (const pid_t pid : pids) {
            times.push_back(processCpuMilliseconds(pid));
        }
        return times;
    };
    std::vector<double> before = used();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kWindow);
        const std::vector<double> after = used();
        bool idle = true;
        for (std::size_t i = 0; i < pids.size(); ++i) {
            // A process that stays unreadable gives -1 both times, and the difference of 0 counts
            // as idle.
            idle = idle && after[i] - before[i] < kMostBusy;
        }
        if (idle) {
            return true;
        }
        before = after;
    }
    return false;
}

}  // namespace kelm::bench
