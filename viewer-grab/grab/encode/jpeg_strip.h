#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelm {

// The bytes of one encoded strip, grown as the encoder writes.
class JpegBytes {
  public:
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

  private:
    friend class JpegBytesWriter;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Pointers to `count` rows of BGRA pixels, the strip's rows first .. first + count - 1 (counted
// from the strip's top); valid until the next call. May throw.
using StripRowSource =
    std::function<const std::uint8_t* const*(std::int64_t first, std::int64_t count)>;

// Rows taken from the source in groups of this many: one row of 4:2:0 blocks.
inline constexpr std::int64_t kJpegBlockRows = 16;

// Encodes a width x height band of BGRA rows as a complete baseline JPEG with 4:2:0 chroma
// and the standard Huffman tables, at `quality` (1 to 100, as libjpeg's quality scale). Bands
// made this way from consecutive rows of one image, each but the last a whole number of block
// rows high, join into that image (see joinStrips). Nothing when libjpeg fails; failures of
// `rows` are passed on.
std::optional<JpegBytes> encodeStrip(std::int64_t width, std::int64_t height, int quality,
                                     const StripRowSource& rows);

}  // namespace kelm
