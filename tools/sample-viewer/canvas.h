#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "geometry.h"
#include "test_pattern.h"

namespace kelm::sample {

// How the screen's visual stores a pixel: channel masks, bits per pixel and byte order.
class PixelFormat {
  public:
    // Fails (returns false) for visuals that are not true colour or depths we cannot pack.
    bool load(xcb_connection_t* connection, const xcb_screen_t* screen, xcb_visualid_t visual);

    // Opaque: in a visual with alpha, the bits outside the colour masks are all set.
    std::uint32_t pixel(Rgb colour) const;
    // A colour already multiplied by `alpha`, with that alpha (meaningful with alpha only).
    std::uint32_t premultiplied(Rgb colour, std::uint8_t alpha) const;
    std::uint8_t depth() const { return depth_; }
    int bytesPerPixel() const { return bitsPerPixel_ / 8; }
    int stride(int width) const;
    // Writes one pixel at `out` in the server's byte order.
    void store(std::uint8_t* out, std::uint32_t value) const;

  private:
    static std::uint32_t scale(std::uint8_t channel, std::uint32_t mask);

    std::uint32_t redMask_ = 0;
    std::uint32_t greenMask_ = 0;
    std::uint32_t blueMask_ = 0;
    std::uint32_t alphaMask_ = 0;
    std::uint8_t depth_ = 0;
    int bitsPerPixel_ = 0;
    int scanlinePad_ = 32;
    bool msbFirst_ = false;
};

// The main window's picture: pasteboard grey everywhere, the test pattern at the composition.
// With `glass`, a translucent square in the bottom-right corner (see kGlass).
std::vector<std::uint8_t> paintMainWindow(const PixelFormat& format, int width, int height,
                                          const Geometry& composition, bool glass,
                                          Pattern pattern = Pattern::gradients);

// Uploads a packed image into a drawable, in strips that respect the request size limit.
void putImage(xcb_connection_t* connection, xcb_drawable_t drawable, xcb_gcontext_t gc,
              const PixelFormat& format, int width, int height,
              const std::vector<std::uint8_t>& data);

}  // namespace kelm::sample
