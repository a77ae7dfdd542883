/*
 * Keeps a window's pixels in one row-by-row array, without gaps between rows. Changing the size or
 * the composition rebuilds the whole array, whereas painting a rectangle writes over the current
 * one and is lost at the next rebuild.
 */
#include "picture.h"

#include <algorithm>
#include <iterator>

namespace kelm::wayland_host {

namespace {

std::uint32_t xrgb(sample::Rgb colour) {
    return 0xff000000u | std::uint32_t{colour.r} << 16 | std::uint32_t{colour.g} << 8 |
           std::uint32_t{colour.b};
}

}  // namespace

Picture::Picture(int width, int height, sample::Geometry composition, sample::Pattern pattern)
    : width_(width), height_(height), composition_(composition), pattern_(pattern) {
    repaint();
}

void Picture::resize(int width, int height) {
    width_ = width;
    height_ = height;
    repaint();
}

void Picture::moveComposition(sample::Geometry composition) {
    composition_ = composition;
    repaint();
}

sample::Rgb Picture::paint(const sample::Geometry& area) {
    // The counter survives repaints, so the colours go on in turn after a resize.
    const sample::Rgb colour = sample::kPaints[paints_++ % std::size(sample::kPaints)];
    const int left = std::clamp(area.x, 0, width_);
    const int right = std::clamp(area.x + area.width, 0, width_);
    const int top = std::clamp(area.y, 0, height_);
    const int bottom = std::clamp(area.y + area.height, 0, height_);
    for (int y = top; y < bottom; ++y) {
        std::uint32_t* row = pixels_.data() + static_cast<std::size_t>(y) * width_;
        std::fill(row + left, row + right, xrgb(colour));
    }
    return colour;
}

void Picture::repaint() {
    pixels_.assign(static_cast<std::size_t>(width_) * height_, xrgb(sample::kPasteboard));
    const sample::Geometry& c = composition_;
    // Starts at the first visible row: with c.y = -10, cy begins at 10 and lands on row 0. The
    // pattern still gets the full composition size, so clipping cuts it without rescaling it.
    for (int cy = std::max(0, -c.y); cy < c.height && c.y + cy < height_; ++cy) {
        std::uint32_t* row = pixels_.data() + static_cast<std::size_t>(c.y + cy) * width_;
        for (int cx = std::max(0, -c.x); cx < c.width && c.x + cx < width_; ++cx) {
            row[c.x + cx] = xrgb(sample::compositionPixel(pattern_, cx, cy, c.width, c.height));
        }
    }
}

}  // namespace kelm::wayland_host
