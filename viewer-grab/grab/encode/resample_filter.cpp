#include "grab/encode/resample_filter.h"

#include <algorithm>
#include <cmath>

#include "base/thread_safety.h"

namespace kelm {

namespace {

constexpr double kRadius = 2.0;

double catmullRom(double x) {
    x = std::fabs(x);
    if (x < 1.0) {
        return (1.5 * x - 2.5) * x * x + 1.0;
    }
    if (x < 2.0) {
        return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    }
    return 0.0;
}

struct Window {
    std::int64_t first;
    std::vector<double> weights;
};

// The real-valued weights of output i, trimmed of zero weights at both ends, summing to 1.
Window window(std::int64_t i, double scale, double widen, std::int64_t inSize) {
    const double centre = (static_cast<double>(i) + 0.5) * scale;
    const double reach = kRadius * widen;
    const std::int64_t lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(centre - reach));
    const std::int64_t hi =
        std::min<std::int64_t>(inSize, static_cast<std::int64_t>(std::ceil(centre + reach)));
    Window w{lo, {}};
    double sum = 0.0;
    for (std::int64_t j = lo; j < hi; ++j) {
        const double weight = catmullRom((static_cast<double>(j) + 0.5 - centre) / widen);
        w.weights.push_back(weight);
        sum += weight;
    }
    while (!w.weights.empty() && w.weights.back() == 0.0) {
        w.weights.pop_back();
    }
    const auto leading = std::find_if(w.weights.begin(), w.weights.end(),
                                      [](double weight) { return weight != 0.0; });
    w.first += leading - w.weights.begin();
    w.weights.erase(w.weights.begin(), leading);
    for (double& weight : w.weights) {
        weight /= sum;
    }
    return w;
}

}  // namespace

FilterBank::FilterBank(std::int64_t inSize, std::int64_t outSize) : inSize_(inSize) {
    const double scale = static_cast<double>(inSize) / static_cast<double>(outSize);
    const double widen = std::max(scale, 1.0);

    std::vector<Window> windows;
    windows.reserve(static_cast<std::size_t>(outSize));
    for (std::int64_t i = 0; i < outSize; ++i) {
        windows.push_back(window(i, scale, widen, inSize));
        const auto taps = static_cast<std::int64_t>(windows.back().weights.size());
        paddedTaps_ = std::max(paddedTaps_, (taps + 3) / 4 * 4);
    }

    constexpr int one = 1 << kWeightBits;
    first_.reserve(windows.size());
    taps_.reserve(windows.size());
    weights_.assign(windows.size() * static_cast<std::size_t>(paddedTaps_), 0);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const Window& w = windows[i];
        std::int16_t* fixed = weights_.data() + i * static_cast<std::size_t>(paddedTaps_);
        // Rounding the running sum rather than each weight keeps the total exact and spreads
        // the rounding evenly, even over thousands of tiny weights.
        double running = 0.0;
        long previous = 0;
        for (std::size_t k = 0; k < w.weights.size(); ++k) {
            running += w.weights[k];
            const long reached = k + 1 == w.weights.size() ? one : std::lround(running * one);
            fixed[k] = static_cast<std::int16_t>(reached - previous);
            previous = reached;
        }
        first_.push_back(w.first);
        taps_.push_back(static_cast<int>(w.weights.size()));
    }

    // Up to one leading zero can push a window into one more group of four. Each output keeps
    // just the groups every output needs, so that a row's weights take as little cache as they
    // can: the horizontal pass reads all of them for every row.
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto lead = static_cast<std::size_t>(first_[i] % 2);
        pairedGroups_ = std::max(pairedGroups_, static_cast<int>((lead + taps_[i] + 3) / 4));
    }
    const auto pairedStride = static_cast<std::size_t>(this->pairedStride());
    paired_.assign(windows.size() * pairedStride, 0);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        std::int16_t* out = paired_.data() + i * pairedStride;
        const auto lead = static_cast<std::size_t>(first_[i] % 2);
        const std::int16_t* fixed = weights_.data() + i * static_cast<std::size_t>(paddedTaps_);
        for (std::size_t k = 0; k < static_cast<std::size_t>(taps_[i]); ++k) {
            const std::size_t tap = k + lead;
            // Tap t sits in group t / 4, pair (t % 4) / 2, slot t % 2, repeated four times.
            const std::size_t base = tap / 4 * 16 + (tap % 4) / 2 * 8 + tap % 2;
            for (std::size_t copy = 0; copy < 4; ++copy) {
                out[base + copy * 2] = fixed[k];
            }
        }
    }
}

std::shared_ptr<const FilterBank> FilterBank::shared(std::int64_t inSize, std::int64_t outSize) {
    struct Entry {
        std::int64_t inSize;
        std::int64_t outSize;
        std::shared_ptr<const FilterBank> bank;
    };
    // A composition's two edges, and those of a second composition or size, most recent first.
    constexpr std::size_t kKept = 4;
    static Mutex lock;
    static std::vector<Entry> kept GUARDED_BY(lock);
    {
        MutexLock guard(lock);
        const auto hit = std::find_if(kept.begin(), kept.end(), [&](const Entry& entry) {
            return entry.inSize == inSize && entry.outSize == outSize;
        });
        if (hit != kept.end()) {
            std::rotate(kept.begin(), hit, hit + 1);
            return kept.front().bank;
        }
    }
    // Built outside the lock: threads that miss at once each build one, and all are right.
    auto bank = std::make_shared<const FilterBank>(inSize, outSize);
    MutexLock guard(lock);
    kept.insert(kept.begin(), Entry{inSize, outSize, bank});
    if (kept.size() > kKept) {
        kept.pop_back();
    }
    return bank;
}

}  // namespace kelm
