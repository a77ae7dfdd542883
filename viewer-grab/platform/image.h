#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/colour_space.h"
#include "platform/content.h"
#include "platform/geometry.h"

namespace kelm::platform {

// How the alpha channel of an image sits in each pixel (the low five bits of bitmapInfo).
enum class AlphaInfo : std::uint32_t {
    none = 0,                // no alpha: RGB
    premultipliedLast = 1,   // RGBA, colours premultiplied
    premultipliedFirst = 2,  // ARGB, colours premultiplied
    last = 3,                // RGBA
    first = 4,               // ARGB
    noneSkipLast = 5,        // RGBX
    noneSkipFirst = 6,       // XRGB
    only = 7,                // alpha alone, no colour
};

inline constexpr std::uint32_t kAlphaInfoMask = 0x1F;

// The byte order of each pixel word or component (bitmapInfo & kByteOrderMask). "Default" is
// big-endian: components appear in memory in the order the alpha info names them.
inline constexpr std::uint32_t kByteOrderMask = 0x7000;
inline constexpr std::uint32_t kByteOrderDefault = 0x0000;
inline constexpr std::uint32_t kByteOrder16Little = 0x1000;
inline constexpr std::uint32_t kByteOrder32Little = 0x2000;
inline constexpr std::uint32_t kByteOrder16Big = 0x3000;
inline constexpr std::uint32_t kByteOrder32Big = 0x4000;

// The layout every frame of the composition search uses: in memory blue, green, red and an
// ignored byte (XRGB in a little-endian 32-bit word).
inline constexpr std::uint32_t kBitmapInfoBGRX =
    static_cast<std::uint32_t>(AlphaInfo::noneSkipFirst) | kByteOrder32Little;

// Where a packed pixel keeps its colour channels, for layouts that alpha info cannot describe
// (16-bit 5-6-5, 30-bit 10-10-10 screens). The masks apply to one pixel word of bitsPerPixel
// bits, read in the image's byte order. bitsPerComponent is then informational.
struct ChannelMasks {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;

    friend bool operator==(const ChannelMasks&, const ChannelMasks&) = default;
};

// A read-only run of bytes.
class ByteView {
  public:
    ByteView() = default;
    ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Read-only bytes shared by their holders, used like a shared pointer to them. Whatever owns
// the memory stays alive while any holder does: a vector, or memory the window server lends,
// which goes back to it only once the last holder lets go.
class SharedBytes {
  public:
    SharedBytes() = default;
    SharedBytes(std::nullptr_t) {}
    // A vector's bytes.
    SharedBytes(std::shared_ptr<const std::vector<std::uint8_t>> vector)
        : view_(vector ? ByteView(vector->data(), vector->size()) : ByteView()),
          owner_(std::move(vector)) {}
    SharedBytes(std::shared_ptr<std::vector<std::uint8_t>> vector)
        : SharedBytes(std::shared_ptr<const std::vector<std::uint8_t>>(std::move(vector))) {}
    // `size` bytes at `data`, which `owner` keeps alive.
    SharedBytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
        : view_(owner ? ByteView(data, size) : ByteView()), owner_(std::move(owner)) {}

    const ByteView* operator->() const { return &view_; }
    const ByteView& operator*() const { return view_; }
    explicit operator bool() const { return owner_ != nullptr; }

    // The same bytes: the same memory, of the same length.
    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        return a.view_.data() == b.view_.data() && a.view_.size() == b.view_.size() &&
               static_cast<bool>(a) == static_cast<bool>(b);
    }

  private:
    ByteView view_;
    std::shared_ptr<const void> owner_;
};

// An image made by the window server, with its layout described the way an imaging library
// would describe it. Immutable once made.
struct Image {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
    std::int64_t bitsPerPixel = 0;
    std::int64_t bitsPerComponent = 0;
    std::uint32_t bitmapInfo = 0;  // AlphaInfo | byte order
    ColourSpaceRef colourSpace;    // nothing when the image has none
    std::optional<ChannelMasks> channelMasks;
    // The pixel bytes, row after row. Nothing when the image has no readable data.
    SharedBytes bytes;

    AlphaInfo alphaInfo() const { return static_cast<AlphaInfo>(bitmapInfo & kAlphaInfoMask); }
    std::uint32_t byteOrder() const { return bitmapInfo & kByteOrderMask; }

    // Whether the bytes hold every row when each row's pixels take rowBytes bytes, so that
    // reading them cannot run past the end.
    bool bytesCoverRows(std::int64_t rowBytes) const {
        if (!bytes || height <= 0 || rowBytes < 0 || bytesPerRow < rowBytes) {
            return false;
        }
        const auto size = static_cast<std::uint64_t>(bytes->size());
        const auto row = static_cast<std::uint64_t>(rowBytes);
        const auto stride = static_cast<std::uint64_t>(bytesPerRow);
        const auto rowsAfterFirst = static_cast<std::uint64_t>(height - 1);
        return row <= size && (stride == 0 || rowsAfterFirst <= (size - row) / stride);
    }
};

using ImageRef = std::shared_ptr<const Image>;

// Image option: the image at the display's full pixel density.
inline constexpr std::uint32_t kWindowImageBestResolution = 8;

// Makes an image of exactly the listed windows (and nothing else on screen) inside a rectangle
// of global points, at the pixel density the option asks for. Nothing when no image can be made.
using WindowListImageFunction = std::function<ImageRef(
    const PointRect& screenBounds, const std::vector<WindowId>& windows, std::uint32_t option)>;

}  // namespace kelm::platform
