/*
 * Cuts a rectangle out of a frame, shrinks it if the edge limit asks, brings it into sRGB and
 * returns it as JPEG bytes. encodeJPEG checks the rectangle, then works on a view into the frame's
 * own rows; a Bitmap is allocated only where pixels must change or rows must be repacked.
 * Whichever of the two holds the result goes to compress, which makes a TurboJPEG compressor for
 * that one call. Failures found here are thrown as GrabFailure with one of the fixed messages.
 */
#include "grab/jpeg_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <new>
#include <optional>

#include "grab/bitmap.h"
#include "grab/colour_conversion.h"
#include "grab/downscale.h"
#include "request/failure.h"

namespace kelm {

namespace {

const char* const kNoCropImage = "Could not make an image of the crop.";
const char* const kNoScale = "Could not scale the crop.";
const char* const kNoEncoder = "Could not start the JPEG encoder.";
const char* const kNotEncoded = "Could not encode the JPEG.";

// The largest edge a JPEG header can carry.
constexpr std::int64_t kJPEGMaxEdge = 65500;

// Compares by subtraction, so a huge x plus width cannot overflow. For a 1920-pixel frame and a
// 2000-pixel rect the right side is -80, which no x >= 0 passes.
bool inside(const Pixels& pixels, const Rect& rect) {
    return rect.width > 0 && rect.height > 0 && rect.x >= 0 && rect.y >= 0 &&
           rect.x <= pixels.width - rect.width && rect.y <= pixels.height - rect.height &&
           pixels.base != nullptr && pixels.stride >= pixels.width * 4;
}

// Borrows the frame's memory and keeps its stride, so the frame must outlive the view.
Pixels crop(const Pixels& pixels, const Rect& rect) {
    return {pixels.pointer(rect.x, rect.y), rect.width, rect.height, pixels.stride};
}

struct CompressorCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

std::vector<std::uint8_t> compress(const Pixels& image, int quality) {
    // 4:2:0 is what makes a 1080p frame encode in a few milliseconds; at the qualities asked
    // for here the halved colour resolution is not what the eye notices first.
    const std::unique_ptr<void, CompressorCloser> compressor(tjInitCompress());
    if (!compressor) {
        throw GrabFailure::other(kNoEncoder);
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The casts to int hold because encodeJPEG has already limited both edges to kJPEGMaxEdge and
    // repacked rows with a stride above INT_MAX.
    const int status = tjCompress2(compressor.get(), image.base, static_cast<int>(image.width),
                                   static_cast<int>(image.stride), static_cast<int>(image.height),
                                   TJPF_BGRX, &jpeg, &size, TJSAMP_420, quality, 0);
    // Takes ownership before the status check, so the buffer is freed on the throw below and also
    // if copying it into the vector fails.
    const std::unique_ptr<unsigned char, decltype(&tjFree)> owned(jpeg, &tjFree);
    if (status != 0 || jpeg == nullptr) {
        throw GrabFailure::other(kNotEncoded);
    }
    return {jpeg, jpeg + size};
}

}  // namespace

int turboJPEGQuality(double quality) {
    if (quality >= 1.0) {
        return 100;
    }
    // Also where NaN ends: the smallest file, as at 0.0.
    if (!(quality > 0.0)) {
        return 1;
    }
    // 0.85 gives 85; 0.004 rounds to 0 and is lifted to 1, the lowest quality TurboJPEG takes.
    return std::max(1, static_cast<int>(std::lround(quality * 100.0)));
}

std::vector<std::uint8_t> encodeJPEG(const Pixels& pixels, const Rect& rect, std::int64_t maxEdge,
                                     double quality, const platform::ColourSpaceRef& space) {
    if (!inside(pixels, rect)) {
        throw GrabFailure::other(kNoCropImage);
    }
    const Pixels source = crop(pixels, rect);

    std::shared_ptr<const SRGBConversion> conversion;
    if (space && !space->isSRGB()) {
        conversion = SRGBConversion::from(*space);
        if (!conversion) {
            throw GrabFailure::other(kNoCropImage);
        }
    }

    const ScaledSize size = scaledSize(rect.width, rect.height, maxEdge);
    if (size.width > kJPEGMaxEdge || size.height > kJPEGMaxEdge) {
        throw GrabFailure::other(kNotEncoded);
    }

    std::optional<Bitmap> drawn;
    try {
        if (size.reduced) {
            // Scaling comes first, so the colour conversion, done in place, has fewer pixels to
            // handle.
            drawn.emplace(downscale(source, size.width, size.height));
            if (conversion) {
                conversion->convert(drawn->view(), drawn->row(0), drawn->stride());
            }
        } else if (conversion || source.stride > INT_MAX) {
            drawn.emplace(source.width, source.height);
            if (conversion) {
                conversion->convert(source, drawn->row(0), drawn->stride());
            } else {
                for (std::int64_t y = 0; y < source.height; ++y) {
                    std::copy_n(source.pointer(0, y), source.width * 4, drawn->row(y));
                }
            }
        }
    } catch (const std::bad_alloc&) {
        throw GrabFailure::other(size.reduced ? kNoScale : kNoCropImage);
    }

    // An sRGB crop at its own size goes to the encoder straight from the frame's rows.
    return compress(drawn ? drawn->view() : source, turboJPEGQuality(quality));
}

}  // namespace kelm
