/*
 * Turns the test picture into bytes in the X server's own pixel layout and uploads them. load must
 * succeed first: it reads the masks, depth, pixel size, padding and byte order that the other
 * PixelFormat methods rely on. paintMainWindow works out a pixel value per position and stores it
 * in rows of stride bytes. putImage computes the stride again from format and width, so it must be
 * given the same two as the painter.
 */
#include "canvas.h"

#include <algorithm>
#include <bit>

namespace kelm::sample {

// Finds the visual among the screen's depths, then the pixmap format for that depth. On a fresh
// object a visual that is not found leaves depth_ at 0, which ends in false.
bool PixelFormat::load(xcb_connection_t* connection, const xcb_screen_t* screen,
                       xcb_visualid_t visual) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    msbFirst_ = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == visual) {
                if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
                    v.data->_class != XCB_VISUAL_CLASS_DIRECT_COLOR) {
                    return false;
                }
                redMask_ = v.data->red_mask;
                greenMask_ = v.data->green_mask;
                blueMask_ = v.data->blue_mask;
                depth_ = d.data->depth;
            }
        }
    }
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == depth_) {
            bitsPerPixel_ = f.data->bits_per_pixel;
            scanlinePad_ = f.data->scanline_pad;
        }
    }
    if (depth_ == 32) {
        // At depth 32 the bits that no colour mask claims are taken as alpha: 0xff000000 beside
        // three 8-bit masks in the low 24 bits. At other depths alphaMask_ stays 0.
        alphaMask_ = ~(redMask_ | greenMask_ | blueMask_);
    }
    return depth_ != 0 && (bitsPerPixel_ == 16 || bitsPerPixel_ == 32);
}

std::uint32_t PixelFormat::scale(std::uint8_t channel, std::uint32_t mask) {
    if (mask == 0) {
        // countr_zero(0) is 32, and shifting a 32-bit value that far is undefined, so an absent
        // channel leaves here.
        return 0;
    }
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    // Widen or narrow 8 bits to the mask's width, replicating high bits when widening.
    std::uint32_t v = channel;
    if (bits >= 8) {
        // With a 10-bit mask 255 becomes 1020 | 3 = 1023, so full intensity stays full; with 8
        // bits the value is unchanged.
        v = (v << (bits - 8)) | (v >> (16 - bits > 0 ? 16 - bits : 0));
        v &= (1u << bits) - 1u;
    } else {
        // For the 6-bit mask 0x07e0, 255 >> 2 gives 63, and the shift by 5 below fills the mask
        // exactly.
        v >>= 8 - bits;
    }
    return v << shift;
}

std::uint32_t PixelFormat::pixel(Rgb colour) const {
    return scale(colour.r, redMask_) | scale(colour.g, greenMask_) | scale(colour.b, blueMask_) |
           alphaMask_;
}

std::uint32_t PixelFormat::premultiplied(Rgb colour, std::uint8_t alpha) const {
    return scale(colour.r, redMask_) | scale(colour.g, greenMask_) | scale(colour.b, blueMask_) |
           scale(alpha, alphaMask_);
}

int PixelFormat::stride(int width) const {
    const int bits = width * bitsPerPixel_;
    const int pad = scanlinePad_ > 0 ? scanlinePad_ : 32;
    // Rounds up to whole pad units: 3 pixels of 16 bits with a pad of 32 make 48 bits, rounded to
    // 64, so 8 bytes.
    return (bits + pad - 1) / pad * pad / 8;
}

void PixelFormat::store(std::uint8_t* out, std::uint32_t value) const {
    const int bytes = bytesPerPixel();
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (msbFirst_ ? bytes - 1 - i : i);
        out[i] = static_cast<std::uint8_t>(value >> shift);
    }
}

std::vector<std::uint8_t> paintMainWindow(const PixelFormat& format, int width, int height,
                                          const Geometry& composition, bool glass,
                                          Pattern pattern) {
    const int stride = format.stride(width);
    const int bpp = format.bytesPerPixel();
    std::vector<std::uint8_t> data(static_cast<std::size_t>(stride) * height);
    const std::uint32_t grey = format.pixel(kPasteboard);
    const std::uint32_t glassPixel = format.premultiplied(kGlass, kGlassAlpha);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = data.data() + static_cast<std::size_t>(y) * stride;
        const int cy = y - composition.y;
        // The composition may start at a negative offset or reach past the window; testing
        // positions against its rectangle clips it.
        const bool rowInside = cy >= 0 && cy < composition.height;
        for (int x = 0; x < width; ++x) {
            const int cx = x - composition.x;
            std::uint32_t value = grey;
            if (rowInside && cx >= 0 && cx < composition.width) {
                value = format.pixel(
                    compositionPixel(pattern, cx, cy, composition.width, composition.height));
            }
            // Tested last, so the glass also covers any composition beneath it.
            if (glass && x >= width - kGlassSize && y >= height - kGlassSize) {
                value = glassPixel;
            }
            format.store(row + x * bpp, value);
        }
    }
    return data;
}

void putImage(xcb_connection_t* connection, xcb_drawable_t drawable, xcb_gcontext_t gc,
              const PixelFormat& format, int width, int height,
              const std::vector<std::uint8_t>& data) {
    const int stride = format.stride(width);
    // The maximum request length is in 4-byte units; keep strips well below it and below 4 MiB.
    const std::size_t limit =
        std::min<std::size_t>(std::size_t{xcb_get_maximum_request_length(connection)} * 4,
                              std::size_t{4} << 20) -
        64;
    // At least one row, or the loop would never advance. A stride of 4800 under the 4 MiB cap
    // gives 4194240 / 4800 = 873 rows.
    const int rowsPerStrip =
        std::max(1, static_cast<int>(limit / static_cast<std::size_t>(stride)));
    for (int y = 0; y < height; y += rowsPerStrip) {
        const int rows = std::min(rowsPerStrip, height - y);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows), 0,
                      static_cast<std::int16_t>(y), 0, format.depth(),
                      static_cast<std::uint32_t>(stride * rows),
                      data.data() + static_cast<std::size_t>(y) * stride);
    }
}

}  // namespace kelm::sample
