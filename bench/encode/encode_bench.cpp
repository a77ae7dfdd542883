// Figures for the JPEG crop encoder and Base64. The encoder shares a large image between up to
// six processors; give it six, and compare with the one-band figures of the same run:
//   taskset -c 0-5 bench-encode --benchmark_repetitions=15 --benchmark_report_aggregates_only=true
// The encodes also print cpu_ms, the CPU the whole process spent per encode, helper threads
// included: what an encode costs the machine beside what it costs the grab's wall time.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "grab/encode/base64.h"
#include "grab/encode/downscale.h"
#include "grab/encode/jpeg_encoder.h"
#include "icc_profiles.h"
#include "platform/colour_space.h"
#include "runtime/heap_policy.h"

#ifdef KELM_BENCH_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

using kelm::Pixels;
using kelm::Rect;

// A 4K frame of rendered-looking content (gradients, texture and grain), with row padding as a
// capture buffer may have it.
struct Frame {
    static constexpr std::int64_t kWidth = 3840;
    static constexpr std::int64_t kHeight = 2160;
    // One row takes 3840 * 4 + 64 = 15424 bytes, so y * kStride + x * 4 is the one right way to
    // reach a pixel; stepping by the width alone would drift 64 bytes further off with each row.
    static constexpr std::int64_t kStride = kWidth * 4 + 64;
    std::vector<std::uint8_t> bytes;

    // The vector starts zeroed and the loops write the pixels alone, so the 64 padding bytes of a
    // row stay 0. The content depends on nothing but x and y, which keeps figures comparable
    // between runs.
    Frame() : bytes(static_cast<std::size_t>(kStride * kHeight)) {
        for (std::int64_t y = 0; y < kHeight; ++y) {
            for (std::int64_t x = 0; x < kWidth; ++x) {
                const double u = static_cast<double>(x) / kWidth;
                const double v = static_cast<double>(y) / kHeight;
                // Multiplication binds tighter than ^, so the two products are mixed and the
                // remainder 0 to 8 is shifted to -4 to 4: x = 1, y = 0 gives 73856093 % 9 = 5, a
                // grain of 1. The 64-bit coordinates matter, as the first product would overflow
                // 32 bits from x = 30 on.
                const double grain = static_cast<double>((x * 73856093 ^ y * 19349663) % 9) - 4;
                const double texture = 12.0 * std::sin(x * 0.11 + std::cos(y * 0.07) * 3.0) *
                                           std::sin(y * 0.09 + std::sin(x * 0.03) * 2.0) +
                                       grain;
                // The same texture value, at most 16 either way, goes into all three channels,
                // while the slow gradients differ from channel to channel.
                const double bgr[3] = {60 + 120 * v + 30 * std::sin(u * 19) + texture,
                                       90 + 80 * u * v + 40 * std::cos(v * 17 + u * 3) + texture,
                                       200 - 110 * u + 30 * std::sin((u + v) * 23) + texture};
                std::uint8_t* p = &bytes[static_cast<std::size_t>(y * kStride + x * 4)];
                for (int c = 0; c < 3; ++c) {
                    // Clamping comes before the cast, which would otherwise wrap: 256 would turn
                    // into 0.
                    p[c] = static_cast<std::uint8_t>(
                        std::lround(std::fmin(255, std::fmax(0, bgr[c]))));
                }
                p[3] = 255;
            }
        }
    }
    Pixels pixels() const { return {bytes.data(), kWidth, kHeight, kStride}; }
};

// Built on the first call and kept until exit, so the pointers handed out by pixels() stay valid.
// The benchmarks call this ahead of their timed loops, which keeps the costly sines out of the
// figures.
const Frame& frame() {
    static const Frame f;
    return f;
}

// CPU time of the whole process, helper threads included: an encode spread over several
// processors costs more CPU than its wall time shows.
double processCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Reports the process's CPU per iteration, as "cpu_ms", from a figure taken before the loop.
void reportProcessCpu(benchmark::State& state, double cpuBefore) {
    state.counters["cpu_ms"] = (processCpuMilliseconds() - cpuBefore) /
                               static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

kelm::platform::ColourSpaceRef makeDisplayP3() {
    return kelm::platform::ColourSpace::fromICC(kelm::test::displayP3Profile());
}

void encodeCrop(benchmark::State& state, Rect rect, std::int64_t maxEdge, bool displayP3) {
    const Pixels pixels = frame().pixels();
    const auto space = displayP3 ? makeDisplayP3() : kelm::platform::ColourSpace::sRGB();
    const double cpuBefore = processCpuMilliseconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelm::encodeJPEG(pixels, rect, maxEdge, 0.9, space));
    }
    reportProcessCpu(state, cpuBefore);
}
BENCHMARK_CAPTURE(encodeCrop, downscaled, Rect{0, 0, 3840, 2160}, 1600, false)
    ->Name("encode 3840x2160 to 1600x900, q0.9")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeCrop, downscaledP3, Rect{0, 0, 3840, 2160}, 1600, true)
    ->Name("encode 3840x2160 to 1600x900, q0.9, Display P3")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeCrop, regionScaled, Rect{960, 540, 1920, 1080}, 1600, false)
    ->Name("encode 1920x1080 to 1600x900, q0.9")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeCrop, asIs, Rect{960, 540, 1920, 1080}, 1920, false)
    ->Name("encode 1920x1080 sRGB as is, q0.9")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeCrop, asIsP3, Rect{960, 540, 1920, 1080}, 1920, true)
    ->Name("encode 1920x1080 Display P3 at its size, q0.9")
    ->Unit(benchmark::kMillisecond);

// The same encode in a chosen number of bands: one is the one-core figure the others are
// measured against.
void encodeInBands(benchmark::State& state, Rect rect) {
    const Pixels pixels = frame().pixels();
    const auto bands = static_cast<std::size_t>(state.range(0));
    const double cpuBefore = processCpuMilliseconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelm::encodeJPEGInBands(
            pixels, rect, 1600, 0.9, kelm::platform::ColourSpace::sRGB(), bands));
    }
    reportProcessCpu(state, cpuBefore);
}
// One to twelve bands, timed on the wall clock since the bands run on other threads.
void inBands(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK_CAPTURE(encodeInBands, region, Rect{960, 540, 1920, 1080})
    ->Name("encode 1920x1080 to 1600x900 in bands")
    ->Apply(inBands);
BENCHMARK_CAPTURE(encodeInBands, large, Rect{0, 0, 3840, 2160})
    ->Name("encode 3840x2160 to 1600x900 in bands")
    ->Apply(inBands);

// Grabs come one at a time with a pause between them, in which the helper threads go idle: this
// is the figure a grab sees, hand-off and wake-up of the helpers included.
void encodeAfterPause(benchmark::State& state, Rect rect) {
    const Pixels pixels = frame().pixels();
    const double cpuBefore = processCpuMilliseconds();
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.ResumeTiming();
        benchmark::DoNotOptimize(kelm::encodeJPEG(pixels, rect, 1600, 0.9));
    }
    reportProcessCpu(state, cpuBefore);
}
BENCHMARK_CAPTURE(encodeAfterPause, region, Rect{960, 540, 1920, 1080})
    ->Name("encode 1920x1080 to 1600x900 after 5 ms idle")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(encodeAfterPause, large, Rect{0, 0, 3840, 2160})
    ->Name("encode 3840x2160 to 1600x900 after 5 ms idle")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void downscaleOnly(benchmark::State& state, Rect rect, const kelm::resample::Kernels* kernels) {
    // Null stands for kernels this processor can't run. The case is then reported as skipped with
    // this message and the remaining ones still run.
    if (kernels == nullptr) {
        state.SkipWithError("not available on this processor");
        return;
    }
    const Pixels whole = frame().pixels();
    // The crop shares the frame's memory: it starts at the rectangle's corner and keeps the full
    // stride. For {960, 540} that is 540 * 15424 + 960 * 4 = 8332800 bytes in, with rows still
    // 15424 bytes apart, not 1920 * 4 = 7680.
    const Pixels crop{whole.pointer(rect.x, rect.y), rect.width, rect.height, whole.stride};
    for (auto _ : state) {
        // The fixed target suits both rectangles used below, since each is 16:9: 3840 / 1600 =
        // 2160 / 900 = 2.4, and 1920 / 1600 = 1080 / 900 = 1.2.
        benchmark::DoNotOptimize(kelm::downscale(crop, 1600, 900, *kernels));
    }
}
BENCHMARK_CAPTURE(downscaleOnly, best, Rect{0, 0, 3840, 2160}, &kelm::resample::bestKernels())
    ->Name("downscale alone 3840x2160 to 1600x900")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(downscaleOnly, region, Rect{960, 540, 1920, 1080}, &kelm::resample::bestKernels())
    ->Name("downscale alone 1920x1080 to 1600x900")
    ->Unit(benchmark::kMillisecond);
// Passed without &, as this function already returns a pointer, the one among these that can be
// null.
BENCHMARK_CAPTURE(downscaleOnly, avx2, Rect{0, 0, 3840, 2160}, kelm::resample::avx2Kernels())
    ->Name("downscale alone, AVX2 kernels")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(downscaleOnly, regionAvx2, Rect{960, 540, 1920, 1080},
                  kelm::resample::avx2Kernels())
    ->Name("downscale alone 1920x1080, AVX2 kernels")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(downscaleOnly, portable, Rect{0, 0, 3840, 2160},
                  &kelm::resample::portableKernels())
    ->Name("downscale alone, portable kernels")
    ->Unit(benchmark::kMillisecond);

// The peer: TurboJPEG by itself on an image already at 1600x900.
void turboJPEGAlone(benchmark::State& state) {
    const kelm::OwnedPixels scaled = kelm::downscale(frame().pixels(), 1600, 900);
    tjhandle handle = tjInitCompress();
    for (auto _ : state) {
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        tjCompress2(handle, scaled.view().base, 1600, 1600 * 4, 900, TJPF_BGRX, &jpeg, &size,
                    TJSAMP_420, 90, 0);
        benchmark::DoNotOptimize(jpeg);
        tjFree(jpeg);
    }
    tjDestroy(handle);
}
BENCHMARK(turboJPEGAlone)
    ->Name("TurboJPEG alone, 1600x900 q90 4:2:0")
    ->Unit(benchmark::kMillisecond);

const std::vector<std::uint8_t>& megabyte() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(1 << 20);
        for (std::size_t i = 0; i < b.size(); ++i) {
            // The product is shifted first and its low byte kept, that is bits 11 to 18: i = 1
            // gives 2654435761 >> 11 = 1296111, whose low byte is 239.
            b[i] = static_cast<std::uint8_t>(i * 2654435761u >> 11);
        }
        return b;
    }();
    return bytes;
}

void base64Megabyte(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(kelm::base64(megabyte()));
    }
    // Throughput counts the input bytes, not the longer Base64 text; the OpenSSL peer counts the
    // same way, so the two rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(base64Megabyte)->Name("Base64 of 1 MB")->Unit(benchmark::kMicrosecond);

#ifdef KELM_BENCH_OPENSSL
void base64MegabyteOpenSSL(benchmark::State& state) {
    // 1048576 bytes make 349526 groups, the last one padded, so 1398104 characters and the
    // terminating zero that EVP_EncodeBlock writes. The division rounds down to 349525 * 4 =
    // 1398100, and the 8 extra bytes cover the last group and the zero.
    std::vector<unsigned char> text((1 << 20) / 3 * 4 + 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            EVP_EncodeBlock(text.data(), megabyte().data(), static_cast<int>(megabyte().size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(base64MegabyteOpenSSL)
    ->Name("peer: OpenSSL EVP_EncodeBlock of 1 MB")
    ->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

// With the heap set up as the helper sets it up.
int main(int argc, char** argv) {
    // Runs before the benchmarks so that the frame and the megabyte, both built at first use, are
    // allocated under this policy too.
    kelm::runtime::useSharedWarmHeap();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; anything left over, such as a misspelt
    // flag, ends the program instead of running with unintended settings.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
