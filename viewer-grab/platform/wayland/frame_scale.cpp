/*
 * Works out window scales in 120ths and remembers them per window. listed() records the sizes in
 * points, seen() measures a frame against them and of() reads the result, so a frame of a window
 * not listed yet is dropped. One mutex guards the map.
 */
#include "platform/wayland/frame_scale.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

namespace kelm::platform::wayland {

namespace {

constexpr std::int64_t kFractions = 120;
constexpr std::int64_t kLargestScale = 16;

ScaleRatio lowestTerms(std::int64_t pixels, std::int64_t points) {
    const std::int64_t common = std::gcd(pixels, points);
    return {pixels / common, points / common};
}

}  // namespace

ScaleRatio ratioOf(double scale) {
    // The negated comparison also catches NaN, which fails every ordered comparison; scales above
    // 16 give 1 too.
    if (!(scale >= 1.0 / kFractions) || scale > kLargestScale) {
        return {};
    }
    // A scale of 1.25 becomes 150/120, then 5/4.
    return lowestTerms(std::llround(scale * kFractions), kFractions);
}

std::optional<ScaleRatio> scaleOfFrame(std::int64_t width, std::int64_t height,
                                       std::int64_t frameWidth, std::int64_t frameHeight) {
    if (width <= 0 || height <= 0 || frameWidth <= 0 || frameHeight <= 0) {
        return std::nullopt;
    }
    const std::int64_t fractions =
        std::llround(static_cast<double>(frameWidth) * kFractions / static_cast<double>(width));
    if (fractions < kFractions || fractions > kLargestScale * kFractions) {
        return std::nullopt;
    }
    // The compositor rounds each side to whole pixels, up or down.
    const auto expected = [&](std::int64_t points) {
        return static_cast<double>(points) * static_cast<double>(fractions) / kFractions;
    };
    // An 801 x 601 window at 1.25 may come as 1001 x 751: the widths give 150/120, which expects
    // 1001.25 x 751.25, and both sides pass. An 800 x 600 window in an 860 x 680 frame gives
    // 129/120, expects a height of 645 and is turned away.
    if (std::abs(expected(width) - static_cast<double>(frameWidth)) > 1 ||
        std::abs(expected(height) - static_cast<double>(frameHeight)) > 1) {
        return std::nullopt;
    }
    return lowestTerms(fractions, kFractions);
}

void FrameScales::listed(const std::vector<SourceWindow>& windows) {
    std::lock_guard guard(lock_);
    std::map<WindowId, Seen> kept;
    for (const SourceWindow& window : windows) {
        Seen entry{window.width, window.height, std::nullopt};
        const auto before = seen_.find(window.id);
        if (before != seen_.end() && before->second.width == window.width &&
            before->second.height == window.height) {
            entry.scale = before->second.scale;
        }
        kept[window.id] = entry;
    }
    seen_.swap(kept);
}

void FrameScales::seen(WindowId window, std::int64_t frameWidth, std::int64_t frameHeight) {
    std::lock_guard guard(lock_);
    const auto at = seen_.find(window);
    if (at != seen_.end()) {
        // A frame that does not fit clears the earlier scale rather than keeping it.
        at->second.scale =
            scaleOfFrame(at->second.width, at->second.height, frameWidth, frameHeight);
    }
}

std::optional<ScaleRatio> FrameScales::of(WindowId window) const {
    std::lock_guard guard(lock_);
    const auto at = seen_.find(window);
    return at == seen_.end() ? std::nullopt : at->second.scale;
}

}  // namespace kelm::platform::wayland
