#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/pixels.h"
#include "capture/frame.h"
#include "capture/window_server_frame.h"
#include "grab/jpeg_encoder.h"

namespace kelm {

// The JPEG of a region grab, begun while the region is still being captured: the remembered
// rectangle is taken to be where the composition still is, and the bands of the file whose
// rows have arrived are encoded meanwhile. Whether it is still there can only be told from the
// whole region; when it is not, the work is dropped and the grab encodes as it would have.
class EarlyRegionJPEG {
  public:
    // `remembered` in whole-display pixels.
    EarlyRegionJPEG(const Rect& remembered, std::int64_t maxEdge, double quality)
        : remembered_(remembered), maxEdge_(maxEdge), quality_(quality) {}

    // The capture's word that the first `rowsReady` rows of `partial` are written. Never
    // throws: a capture is never disturbed by what is only a head start.
    void rowsReady(const WindowServerFrame& partial, std::int64_t rowsReady) noexcept;

    // The file of `crop` in `pixels`, the finished region, when it was begun on exactly that;
    // nothing otherwise (and the work begun is dropped). Throws as encodeJPEG.
    std::optional<std::vector<std::uint8_t>> finish(const Pixels& pixels, const Rect& crop);

  private:
    void begin(const WindowServerFrame& partial);

    Rect remembered_;
    std::int64_t maxEdge_;
    double quality_;
    bool begun_ = false;
    Frame::Bytes bytes_;  // the region's pixels, kept while they are encoded
    Pixels pixels_;
    Rect crop_;
    std::optional<GrowingImageJPEG> encoder_;  // after bytes_: gone before they are let go
};

}  // namespace kelm
