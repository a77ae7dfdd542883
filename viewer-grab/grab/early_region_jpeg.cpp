/*
 * Encodes the remembered rectangle while the capture is still writing the region's rows. The first
 * rowsReady call sets up the encoder through begin, and that call and later ones tell it how many
 * rows have arrived. finish hands out the file if the finished region has the same memory, layout
 * and crop; a failure on the way drops the encoder, which finish then answers with nothing.
 */
#include "grab/early_region_jpeg.h"

namespace kelm {

void EarlyRegionJPEG::begin(const WindowServerFrame& partial) {
    // A region is always a bitmap of its own bytes; anything else is encoded when finished.
    const Frame::Bitmap* bitmap = partial.frame.asBitmap();
    if (!bitmap || !bitmap->data) {
        return;
    }
    // From display to region coordinates: x 500 in a region whose origin is at 480 becomes 20.
    const Rect crop{remembered_.x - partial.origin.x, remembered_.y - partial.origin.y,
                    remembered_.width, remembered_.height};
    const Pixels pixels{bitmap->data->data(), bitmap->width, bitmap->height, bitmap->stride};
    // What the encoder would turn down is left to the finished region to report.
    if (crop.x < 0 || crop.y < 0 || crop.width <= 0 || crop.height <= 0 ||
        crop.x > pixels.width - crop.width || crop.y > pixels.height - crop.height) {
        return;
    }
    bytes_ = bitmap->data;
    pixels_ = pixels;
    crop_ = crop;
    encoder_.emplace(pixels_, crop_, maxEdge_, quality_, bitmap->space);
}

void EarlyRegionJPEG::rowsReady(const WindowServerFrame& partial, std::int64_t rowsReady) noexcept {
    try {
        if (!begun_) {
            // Set before begin, so that a partial that was turned down or threw is not tried again
            // with later rows.
            begun_ = true;
            begin(partial);
        }
        if (encoder_) {
            encoder_->rowsWritten(rowsReady);
        }
    } catch (...) {
        encoder_.reset();
    }
}

std::optional<std::vector<std::uint8_t>> EarlyRegionJPEG::finish(const Pixels& pixels,
                                                                 const Rect& crop) {
    const bool same = encoder_ && pixels.base == pixels_.base && pixels.width == pixels_.width &&
                      pixels.height == pixels_.height && pixels.stride == pixels_.stride &&
                      crop == crop_;
    if (!same) {
        encoder_.reset();
        return std::nullopt;
    }
    return encoder_->finish();
}

}  // namespace kelm
