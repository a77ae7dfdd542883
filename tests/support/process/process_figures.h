#pragma once

#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace kelm::test {

// What a running process holds now, as the system counts it.
struct ProcessFigures {
    std::size_t residentBytes = 0;
    int threads = 0;
};

// Nothing (zeros) once the process has gone.
inline ProcessFigures figuresOf(pid_t pid) {
    ProcessFigures figures;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::size_t kilobytes = 0;
            status >> kilobytes;
            figures.residentBytes = kilobytes * 1024;
        } else if (key == "Threads:") {
            status >> figures.threads;
        }
        status.ignore(1 << 20, '\n');
    }
    return figures;
}

}  // namespace kelm::test
