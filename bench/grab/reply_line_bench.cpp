// The reply line of a grab carrying a 1 MB JPEG: the line the reply channel builds, beside the
// JSON library serialising the same reply with the Base64 text as a string (the peer figure).
//   taskset -c 2 bench-reply-line --benchmark_repetitions=15 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "grab/encode/base64.h"
#include "request/op_handlers.h"
#include "request/reply_channel.h"

namespace {

kelm::GrabResult grabResult() {
    kelm::GrabResult result;
    result.jpeg.resize(1 << 20);
    for (std::size_t i = 0; i < result.jpeg.size(); ++i) {
        result.jpeg[i] = static_cast<std::uint8_t>(i * 2654435761u >> 11);
    }
    result.rect = {200, 120, 1920, 1080};
    result.scale = 1;
    result.source = "region";
    result.ms = {1.2, 0.1, 3.4, 4.7};
    return result;
}

void handBuiltLine(benchmark::State& state) {
    const kelm::GrabResult result = grabResult();
    for (auto _ : state) {
        kelm::Json reply = kelm::grabReply(result);
        reply["id"] = 7;
        benchmark::DoNotOptimize(kelm::ReplyChannel::line(reply));
    }
}
BENCHMARK(handBuiltLine)
    ->Name("grab reply line, 1 MB JPEG: Base64 straight into the line")
    ->Unit(benchmark::kMicrosecond);

void serializedLine(benchmark::State& state) {
    const kelm::GrabResult result = grabResult();
    for (auto _ : state) {
        kelm::Json reply = kelm::grabReply(result);
        reply["id"] = 7;
        reply["data"] = kelm::base64(result.jpeg);
        std::string line = reply.dump();
        line.push_back('\n');
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(serializedLine)
    ->Name("peer: the same reply through a JSON string and the serializer")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
