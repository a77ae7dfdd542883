#pragma once

// How many of a frame's pixels a compositor gives each point of a window. The desktops do not
// say: one streams a HiDPI window at its buffer's size, another scales it down to its points
// first (KWin 5.27 does, whatever the output's scale). The frames themselves tell, measured
// against the window's size in points.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/wayland/window_source.h"

namespace kelm::platform::wayland {

// A scale as the fraction pixels / points, in lowest terms: its quotient is the scale exactly.
struct ScaleRatio {
    std::int64_t pixels = 1;
    std::int64_t points = 1;

    double value() const { return static_cast<double>(pixels) / static_cast<double>(points); }
    friend bool operator==(const ScaleRatio&, const ScaleRatio&) = default;
};

// `scale` to the nearest 120th (the unit Wayland's fractional scales come in); 1 for a scale
// below 1/120 or that is not a number.
ScaleRatio ratioOf(double scale);

// The scale at which a frame of frameWidth x frameHeight pixels shows a window of width x
// height points: the ratio of the widths to the nearest 120th, when the heights agree with it
// to a pixel. Nothing when they do not (a frame with more than the window in it: client-side
// shadows) or the ratio is below 1 or above 16.
std::optional<ScaleRatio> scaleOfFrame(std::int64_t width, std::int64_t height,
                                       std::int64_t frameWidth, std::int64_t frameHeight);

// The scale each window's frames were last seen at, kept for as long as the window keeps the
// size in points it was listed with then. Every member may be called from any thread.
class FrameScales {
  public:
    // The windows a source lists now: the sizes frames are measured against. A window that is
    // not listed any more is forgotten, one whose size changed has no scale until its next frame.
    void listed(const std::vector<SourceWindow>& windows);
    // A frame of `window` came, frameWidth x frameHeight pixels.
    void seen(WindowId window, std::int64_t frameWidth, std::int64_t frameHeight);
    // The scale of `window`'s last frame since it got its present size.
    std::optional<ScaleRatio> of(WindowId window) const;

  private:
    struct Seen {
        std::int64_t width = 0;  // points
        std::int64_t height = 0;
        std::optional<ScaleRatio> scale;
    };
    mutable std::mutex lock_;
    std::map<WindowId, Seen> seen_;
};

}  // namespace kelm::platform::wayland
