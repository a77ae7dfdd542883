// Speed and memory of the composition search on a 5120 x 2880 frame, one thread.
//
//   finder_bench [--benchmark_filter=...]
//
// Each case runs 9 repetitions and prints mean, median and spread in milliseconds. The counters
// give the largest single allocation of one search and all bytes allocated by it, each as a share
// of the frame's bytes (the goal is at most a quarter for the largest).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "finder/composition_finder.h"
#include "test_image.h"

namespace {

std::size_t gLargest = 0;
std::size_t gTotal = 0;

void* counted(std::size_t size) {
    gLargest = std::max(gLargest, size);
    gTotal += size;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return counted(size);
}
void* operator new[](std::size_t size) {
    return counted(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace kelm {
namespace {

constexpr std::int64_t kWidth = 5120;
constexpr std::int64_t kHeight = 2880;
constexpr Colour kPasteboard{38, 38, 38};

// A viewer: pasteboard, a panel of another grey on the left, a timeline strip below, and a
// composition of photo content with a grey area of its own.
std::unique_ptr<test::TestImage> viewerFrame(const Rect& composition, bool clutter) {
    auto image = std::make_unique<test::TestImage>(kWidth, kHeight, kPasteboard, 0);
    image->fill({0, 0, 300, kHeight}, {50, 50, 50});
    image->fill({300, kHeight - 120, kWidth - 300, 120}, {60, 61, 60});
    image->paintPhoto(composition, 3);
    image->fill({composition.x + composition.width / 3, composition.y + composition.height / 3,
                 composition.width / 5, composition.height / 5},
                {128, 128, 128});
    if (clutter) {  // more greys, so that the search has four colours to try
        image->fill({kWidth - 200, 0, 200, kHeight}, {70, 70, 70});
        image->fill({300, 0, kWidth - 500, 60}, {90, 90, 90});
    }
    return image;
}

struct Allocations {
    std::size_t largest = 0;
    std::size_t total = 0;
};

template <class Search>
Allocations measureAllocations(Search&& search) {
    gLargest = 0;
    gTotal = 0;
    search();
    return {gLargest, gTotal};
}

void report(benchmark::State& state, const Allocations& a, const test::TestImage& image) {
    const double frameBytes = static_cast<double>(image.pixels().stride * image.height());
    state.counters["largest_alloc_share"] = static_cast<double>(a.largest) / frameBytes;
    state.counters["all_alloc_share"] = static_cast<double>(a.total) / frameBytes;
}

// A full search by a finder that has searched before (its memory warm) and whose remembered
// placement no longer holds: the frames alternate between two placements.
void fullSearch(benchmark::State& state, PixelSize composition, std::vector<PixelSize> sizes,
                bool expectFound, bool clutter) {
    const Rect first{641, 362, composition.width, composition.height};
    const Rect second{first.x + 37, first.y + 23, composition.width, composition.height};
    const auto a = viewerFrame(first, clutter);
    const auto b = viewerFrame(second, clutter);
    CompFinder finder;
    const Allocations cold = measureAllocations([&] { finder.find(a->pixels(), sizes); });
    state.counters["rejections"] = static_cast<double>(finder.rejections().size());
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        const std::optional<Placement> found = finder.find((flip ? b : a)->pixels(), sizes);
        benchmark::DoNotOptimize(found);
        if (found.has_value() != expectFound) {
            state.SkipWithError("unexpected search result");
            break;
        }
    }
    const Allocations warm = measureAllocations([&] { finder.find(a->pixels(), sizes); });
    report(state, cold, *a);
    state.counters["warm_alloc_share"] =
        static_cast<double>(warm.total) / static_cast<double>(a->pixels().stride * kHeight);
}

void BM_Find3840In5120(benchmark::State& state) {
    fullSearch(state, {3840, 2160}, {{3840, 2160}, {1920, 1080}}, true, false);
}

void BM_Find1280In5120(benchmark::State& state) {
    fullSearch(state, {1280, 720}, {{2560, 1440}, {1280, 720}}, true, false);
}

void BM_NothingFound(benchmark::State& state) {
    // A 3000 x 1700 composition while 3840 x 2160 and 1920 x 1080 are asked for.
    fullSearch(state, {3000, 1700}, {{3840, 2160}, {1920, 1080}}, false, true);
}

// A search on a new finder: its first grab, memory included.
void BM_FirstSearch3840(benchmark::State& state) {
    const auto frame = viewerFrame({641, 362, 3840, 2160}, false);
    const std::vector<PixelSize> sizes{{3840, 2160}, {1920, 1080}};
    for (auto _ : state) {
        CompFinder finder;
        benchmark::DoNotOptimize(finder.find(frame->pixels(), sizes));
    }
}

// The composition has not moved: the remembered placement is tested and returned.
void BM_ReuseUnchanged(benchmark::State& state) {
    const auto frame = viewerFrame({641, 362, 3840, 2160}, false);
    const std::vector<PixelSize> sizes{{3840, 2160}, {1920, 1080}};
    CompFinder finder;
    if (!finder.find(frame->pixels(), sizes)) {
        state.SkipWithError("composition not found");
        return;
    }
    const Allocations a = measureAllocations([&] { finder.find(frame->pixels(), sizes); });
    for (auto _ : state) {
        benchmark::DoNotOptimize(finder.find(frame->pixels(), sizes));
    }
    report(state, a, *frame);
}

// The region check of the grab pipeline on a capture 32 pixels larger on every side.
void BM_LastHoldsInRegion(benchmark::State& state) {
    const Rect composition{641, 362, 3840, 2160};
    const auto frame = viewerFrame(composition, false);
    const std::vector<PixelSize> sizes{{3840, 2160}, {1920, 1080}};
    CompFinder finder;
    if (!finder.find(frame->pixels(), sizes)) {
        state.SkipWithError("composition not found");
        return;
    }
    const Pixels whole = frame->pixels();
    const Point origin{composition.x - 32, composition.y - 32};
    const Pixels region{whole.pointer(origin.x, origin.y), composition.width + 64,
                        composition.height + 64, whole.stride};
    for (auto _ : state) {
        const std::optional<Rect> held = finder.lastHolds(region, origin, sizes);
        benchmark::DoNotOptimize(held);
        if (!held) {
            state.SkipWithError("placement did not hold");
            break;
        }
    }
}

#define KELM_FINDER_BENCH(name) \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true)

KELM_FINDER_BENCH(BM_Find3840In5120);
KELM_FINDER_BENCH(BM_Find1280In5120);
KELM_FINDER_BENCH(BM_ReuseUnchanged);
KELM_FINDER_BENCH(BM_LastHoldsInRegion);
KELM_FINDER_BENCH(BM_NothingFound);
KELM_FINDER_BENCH(BM_FirstSearch3840);

}  // namespace
}  // namespace kelm

BENCHMARK_MAIN();
