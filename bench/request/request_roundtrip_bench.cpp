// Drives kelm-viewer-grab through a pipe: throughput of pipelined requests, and the round trip
// of one request at a time. Usage: bench-request-roundtrip [pipelined-count] [round-trips]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

using Clock = std::chrono::steady_clock;

// A second thread writes while this one reads: with one thread doing both, the helper could stop
// on a full reply pipe while the benchmark stopped on a full request pipe.
static double pipelinedRepliesPerSecond(int count) {
    kelm::test::ChildProcess helper(KELM_VIEWER_GRAB);
    const auto start = Clock::now();
    std::thread writer([&] {
        std::string batch;
        for (int i = 0; i < count; ++i) {
            batch += "{\"id\":" + std::to_string(i) + ",\"op\":\"nothing\"}\n";
            // The shift binds tighter than the comparison: a batch goes out once it passes 65536
            // bytes, some 2260 requests with six-digit ids.
            if (batch.size() > 1 << 16) {
                helper.write(batch);
                batch.clear();
            }
        }
        // Sends what stayed under the limit; without it the last replies would never come.
        helper.write(batch);
    });
    for (int i = 0; i < count; ++i) {
        if (!helper.readLine(std::chrono::seconds(60))) {
            std::fprintf(stderr, "reply %d missing\n", i);
            std::exit(1);
        }
    }
    // Taken before the join and the helper's exit, so shutdown is not counted.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    helper.closeInput();
    helper.wait();
    return count / seconds;
}

static std::vector<double> roundTripsMicroseconds(int count) {
    kelm::test::ChildProcess helper(KELM_VIEWER_GRAB);
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        helper.write("{\"id\":" + std::to_string(i) + ",\"op\":\"nothing\"}\n");
        if (!helper.readLine(std::chrono::seconds(10))) {
            std::fprintf(stderr, "reply %d missing\n", i);
            std::exit(1);
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    helper.closeInput();
    helper.wait();
    // main reads percentiles by index and the maximum from the back, so the order must be
    // ascending.
    std::sort(micros.begin(), micros.end());
    return micros;
}

int main(int argc, char** argv) {
    const int pipelined = argc > 1 ? std::atoi(argv[1]) : 200'000;
    const int trips = argc > 2 ? std::atoi(argv[2]) : 5'000;

    std::vector<double> rates;
    // Each run starts a fresh helper; after sorting, index 2 below is the middle of five, so both
    // numbers change together.
    for (int run = 0; run < 5; ++run) {
        rates.push_back(pipelinedRepliesPerSecond(pipelined));
    }
    std::sort(rates.begin(), rates.end());
    std::printf(
        "pipelined unknown-op requests: median %.0f replies/s over 5 runs of %d "
        "(min %.0f, max %.0f)\n",
        rates[2], pipelined, rates.front(), rates.back());

    const auto micros = roundTripsMicroseconds(trips);
    // Cuts down to a whole index: of 5000 sorted times, q = 0.99 gives 0.99 * 4999 = 4949.01, so
    // element 4949.
    const auto at = [&](double q) {
        return micros[static_cast<std::size_t>(q * (micros.size() - 1))];
    };
    std::printf(
        "one request at a time: median %.1f us, p99 %.1f us, max %.1f us (%d round trips)\n",
        at(0.5), at(0.99), micros.back(), trips);
}
