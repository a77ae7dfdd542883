/*
 * Draws, pixel by pixel, what a window server would return for part of a display. The constructor
 * plants this drawing in a scripted platform, so a caller of the platform's image function ends up
 * in image(). A test may move the pattern while another thread draws, since both sides reach its
 * rectangle under one lock.
 */
#pragma once

// A scripted host application whose window server images a viewer: the pasteboard everywhere
// and the composition test pattern at a rectangle the test may move.

#include <memory>
#include <mutex>

#include "base/pixels.h"
#include "capture_fixtures.h"
#include "test_pattern.h"

namespace kelm::test {

class ViewerScene {
  public:
    explicit ViewerScene(Rect composition, double scale = 1)
        : scale_(scale), composition_(composition), platform_(hostPlatform()) {
        // Replaces the scale of 2 set by hostPlatform(): a scale of 1.5 reports 2268 pixels across
        // 1512 points.
        platform_->setDisplayMode(
            kMainDisplay, platform::DisplayMode{1512, static_cast<std::int64_t>(1512 * scale)});
        // The function holds a bare pointer to this scene, so nobody may call it once the scene is
        // gone, even if they still hold platform().
        platform_->setWindowListImage([this](const PointRect& rect,
                                             const std::vector<platform::WindowId>&,
                                             std::uint32_t) { return image(rect); });
    }

    std::shared_ptr<scripted::ScriptedPlatform> platform() const { return platform_; }

    void moveComposition(Rect composition) {
        std::lock_guard guard(lock_);
        composition_ = composition;
    }

    // The display's pixels inside `rect`, a rectangle in points.
    platform::ImageRef image(const PointRect& rect) const {
        // One snapshot serves the whole image, so a move during the drawing cannot split the
        // pattern between two places.
        const Rect comp = composition();
        const auto left = static_cast<std::int64_t>(rect.x * scale_);
        const auto top = static_cast<std::int64_t>(rect.y * scale_);
        const auto width = static_cast<std::int64_t>(rect.width * scale_);
        const auto height = static_cast<std::int64_t>(rect.height * scale_);
        auto image = std::make_shared<platform::Image>(*bgraImage(width, height));
        auto bytes =
            std::make_shared<std::vector<std::uint8_t>>(image->bytes->begin(), image->bytes->end());
        image->bytes = bytes;
        for (std::int64_t y = 0; y < height; ++y) {
            for (std::int64_t x = 0; x < width; ++x) {
                // The composition is in display pixels, not points: at scale 2 a rect.x of 100
                // gives left 200, so with comp.x 300 the pattern starts at x 100.
                const std::int64_t dx = left + x - comp.x;
                const std::int64_t dy = top + y - comp.y;
                const bool inside = dx >= 0 && dy >= 0 && dx < comp.width && dy < comp.height;
                const sample::Rgb c = inside ? sample::patternPixel(dx, dy, comp.width, comp.height)
                                             : sample::kPasteboard;
                // Rows have no padding, and alpha keeps the 255 that bgraImage wrote.
                std::uint8_t* p = bytes->data() + (y * width + x) * 4;
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
            }
        }
        return image;
    }

  private:
    Rect composition() const {
        std::lock_guard guard(lock_);
        return composition_;
    }

    const double scale_;
    mutable std::mutex lock_;
    Rect composition_;
    std::shared_ptr<scripted::ScriptedPlatform> platform_;
};

}  // namespace kelm::test
