#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/failure.h"
#include "base/pixels.h"
#include "platform/colour_space.h"
#include "platform/image.h"
#include "platform/pixel_buffer.h"

namespace kelm {

// One captured image of the host's windows: either a pixel buffer of the capture service, or a
// bitmap in memory with its own colour space. `read` is the only way to its pixels.
class Frame {
  public:
    // Immutable bytes laid out as Pixels describes (32-bit BGRA rows, `stride` bytes apart).
    using Bytes = platform::SharedBytes;

    struct Bitmap {
        Bytes data;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t stride = 0;
        platform::ColourSpaceRef space;
    };

    static Frame buffer(platform::PixelBufferRef buffer) { return Frame(std::move(buffer)); }
    static Frame bitmap(Bytes data, std::int64_t width, std::int64_t height, std::int64_t stride,
                        platform::ColourSpaceRef space) {
        return Frame(Bitmap{std::move(data), width, height, stride, std::move(space)});
    }

    // The pixel buffer behind a buffer frame, null for a bitmap.
    const platform::PixelBufferRef* pixelBuffer() const {
        return std::get_if<platform::PixelBufferRef>(&payload_);
    }
    const Bitmap* asBitmap() const { return std::get_if<Bitmap>(&payload_); }

    // Calls body(const Pixels&, const platform::ColourSpaceRef&) once and returns its result;
    // the Pixels are valid only during that call. A pixel buffer is locked for reading exactly
    // while body runs. Throws GrabFailure::noFrame (without calling body) when the pixels
    // cannot be reached; whatever body throws passes through.
    template <class Body>
    auto read(Body&& body) const
        -> std::invoke_result_t<Body, const Pixels&, const platform::ColourSpaceRef&> {
        if (const Bitmap* bitmap = asBitmap()) {
            const Pixels pixels = bitmapPixels(*bitmap);
            return std::forward<Body>(body)(pixels, bitmap->space);
        }
        const platform::PixelBufferRef& buffer = std::get<platform::PixelBufferRef>(payload_);
        if (!buffer) {
            throw GrabFailure::noFrame();
        }
        buffer->lockForReading();
        const ReadLock unlock{buffer.get()};
        const Pixels pixels = bufferPixels(*buffer);
        // Every backend delivers its buffers in sRGB (see platform::PixelBuffer).
        return std::forward<Body>(body)(pixels, platform::ColourSpace::sRGB());
    }

  private:
    explicit Frame(platform::PixelBufferRef buffer) : payload_(std::move(buffer)) {}
    explicit Frame(Bitmap bitmap) : payload_(std::move(bitmap)) {}

    struct ReadLock {
        platform::PixelBuffer* buffer;
        ~ReadLock() { buffer->unlockForReading(); }
    };

    // Both throw GrabFailure::noFrame when the memory is missing or cannot hold the layout.
    static Pixels bitmapPixels(const Bitmap& bitmap);
    static Pixels bufferPixels(const platform::PixelBuffer& buffer);

    std::variant<platform::PixelBufferRef, Bitmap> payload_;
};

}  // namespace kelm
