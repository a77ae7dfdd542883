#pragma once

#include <cstdint>
#include <vector>

#include "geometry.h"
#include "test_pattern.h"

namespace kelm::wayland_host {

// The host window's picture in wl_shm's XRGB8888 (in memory: blue, green, red, an unused byte),
// painted as the sample viewer paints its main window, so that the same pattern checks apply.
class Picture {
  public:
    Picture(int width, int height, sample::Geometry composition, sample::Pattern pattern);

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return width_ * 4; }
    const std::uint32_t* pixels() const { return pixels_.data(); }
    const sample::Geometry& composition() const { return composition_; }

    // Paints everything again: pasteboard grey with the composition at `composition`.
    void resize(int width, int height);
    void moveComposition(sample::Geometry composition);
    // Fills a rectangle (clipped to the picture) with the next of the sample viewer's paint
    // colours and returns that colour.
    sample::Rgb paint(const sample::Geometry& area);

  private:
    void repaint();

    int width_;
    int height_;
    sample::Geometry composition_;
    sample::Pattern pattern_;
    int paints_ = 0;
    std::vector<std::uint32_t> pixels_;
};

}  // namespace kelm::wayland_host
