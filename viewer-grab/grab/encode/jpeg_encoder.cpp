#include "grab/encode/jpeg_encoder.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <optional>

#include "base/failure.h"
#include "grab/encode/colour_conversion.h"
#include "grab/encode/downscale.h"
#include "grab/encode/helper_threads.h"
#include "grab/encode/jpeg_join.h"
#include "grab/encode/jpeg_strip.h"
#include "grab/encode/owned_pixels.h"

namespace kelm {

namespace {

const char* const kNoCropImage = "Could not make an image of the crop.";
const char* const kNoScale = "Could not scale the crop.";
const char* const kNotEncoded = "Could not encode the JPEG.";

// The largest edge a JPEG header can carry.
constexpr std::int64_t kJPEGMaxEdge = 65500;

// Pixels read or written that make a band worth a thread of its own: about a third of a
// millisecond of work, well above what handing it over costs.
constexpr std::int64_t kPixelsPerBand = 300'000;

bool inside(const Pixels& pixels, const Rect& rect) {
    return rect.width > 0 && rect.height > 0 && rect.x >= 0 && rect.y >= 0 &&
           rect.x <= pixels.width - rect.width && rect.y <= pixels.height - rect.height &&
           pixels.base != nullptr && pixels.stride >= pixels.width * 4;
}

// Where the rows of the JPEG come from: the crop itself, scaled, or converted into sRGB.
struct Plan {
    Pixels crop;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<Downscaler> downscaler;
    std::shared_ptr<const CropToSrgb> conversion;  // null for an sRGB crop
};

// The rows of one band, drawn a block row at a time into a buffer of the band's own; an sRGB
// crop at its own size is read in place.
class BandRows {
  public:
    BandRows(const Plan& plan, std::int64_t top)
        : plan_(plan), top_(top), pointers_(static_cast<std::size_t>(kJpegBlockRows)) {
        if (plan.downscaler) {
            scratch_.emplace(*plan.downscaler);
        }
        if (plan.downscaler || plan.conversion) {
            drawn_.emplace(plan.width, kJpegBlockRows);
        }
    }

    const std::uint8_t* const* operator()(std::int64_t first, std::int64_t count) {
        const std::int64_t y = top_ + first;
        if (!drawn_) {
            for (std::int64_t i = 0; i < count; ++i) {
                pointers_[static_cast<std::size_t>(i)] = plan_.crop.pointer(0, y + i);
            }
            return pointers_.data();
        }
        Pixels from{plan_.crop.pointer(0, y), plan_.width, count, plan_.crop.stride};
        if (plan_.downscaler) {
            plan_.downscaler->draw(y, count, drawn_->row(0), drawn_->stride(), *scratch_);
            from = {drawn_->row(0), plan_.width, count, drawn_->stride()};
        }
        if (plan_.conversion) {
            plan_.conversion->convert(from, drawn_->row(0), drawn_->stride());
        }
        for (std::int64_t i = 0; i < count; ++i) {
            pointers_[static_cast<std::size_t>(i)] = drawn_->row(i);
        }
        return pointers_.data();
    }

  private:
    const Plan& plan_;
    std::int64_t top_;
    std::optional<Downscaler::Scratch> scratch_;
    std::optional<OwnedPixels> drawn_;
    std::vector<const std::uint8_t*> pointers_;
};

// Twice as many bands as threads: a thread that the system holds back delays its own small
// band only, while the others take on the rest.
constexpr std::int64_t kBandsPerThread = 2;

std::size_t automaticBands(const Plan& plan) {
    const std::int64_t read =
        plan.downscaler || plan.conversion ? plan.crop.width * plan.crop.height : 0;
    const std::int64_t work = read + plan.width * plan.height;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(
        work / kPixelsPerBand, 1, static_cast<std::int64_t>(partThreads()) * kBandsPerThread));
}

std::vector<std::uint8_t> encodePlan(const Plan& plan, int quality, std::size_t bands) {
    // Every band but the last is a whole number of block rows high and short enough for the
    // restart interval of the joined file.
    const std::int64_t blockRows = (plan.height + kJpegBlockRows - 1) / kJpegBlockRows;
    const std::int64_t blocksPerRow = (plan.width + kJpegBlockRows - 1) / kJpegBlockRows;
    const std::int64_t count =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(bands), 1, blockRows);
    const std::int64_t bandBlockRows =
        count == 1 ? blockRows
                   : std::clamp<std::int64_t>(
                         (blockRows + count - 1) / count, 1,
                         std::max<std::int64_t>(kMostRestartInterval / blocksPerRow, 1));
    const std::int64_t bandRows = bandBlockRows * kJpegBlockRows;
    const auto made = static_cast<std::size_t>((plan.height + bandRows - 1) / bandRows);

    std::vector<std::optional<JpegBytes>> encoded(made);
    runInParts(made, [&](std::size_t band) {
        const std::int64_t top = static_cast<std::int64_t>(band) * bandRows;
        BandRows rows(plan, top);
        encoded[band] =
            encodeStrip(plan.width, std::min(bandRows, plan.height - top), quality, std::ref(rows));
    });

    std::vector<JpegBytes> parts;
    for (auto& band : encoded) {
        if (!band) {
            throw GrabFailure::other(kNotEncoded);
        }
        parts.push_back(std::move(*band));
    }
    if (parts.size() == 1) {
        return {parts[0].data(), parts[0].data() + parts[0].size()};
    }
    auto joined = joinStrips(parts, plan.width, plan.height, bandRows);
    if (!joined) {
        throw GrabFailure::other(kNotEncoded);
    }
    return std::move(*joined);
}

std::vector<std::uint8_t> encode(const Pixels& pixels, const Rect& rect, std::int64_t maxEdge,
                                 double quality, const platform::ColourSpaceRef& space,
                                 std::optional<std::size_t> bands) {
    if (!inside(pixels, rect)) {
        throw GrabFailure::other(kNoCropImage);
    }
    Plan plan;
    plan.crop = {pixels.pointer(rect.x, rect.y), rect.width, rect.height, pixels.stride};
    if (space && !space->isSRGB()) {
        plan.conversion = CropToSrgb::from(*space);
        if (!plan.conversion) {
            throw GrabFailure::other(kNoCropImage);
        }
    }
    const ScaledSize size = scaledSize(rect.width, rect.height, maxEdge);
    if (size.width > kJPEGMaxEdge || size.height > kJPEGMaxEdge) {
        throw GrabFailure::other(kNotEncoded);
    }
    plan.width = size.width;
    plan.height = size.height;
    try {
        if (size.reduced) {
            plan.downscaler.emplace(plan.crop, size.width, size.height);
        }
        return encodePlan(plan, jpegQuality(quality), bands.value_or(automaticBands(plan)));
    } catch (const std::bad_alloc&) {
        throw GrabFailure::other(size.reduced ? kNoScale : kNoCropImage);
    }
}

}  // namespace

int jpegQuality(double quality) {
    if (quality >= 1.0) {
        return 100;
    }
    // Also where NaN ends: the smallest file, as at 0.0.
    if (!(quality > 0.0)) {
        return 1;
    }
    return std::max(1, static_cast<int>(std::lround(quality * 100.0)));
}

void prepareJPEGEncoder() {
    OwnedPixels grey(256, 64);
    std::fill_n(grey.row(0), grey.stride() * grey.height(), std::uint8_t{128});
    encodeJPEGInBands(grey.view(), {0, 0, 256, 64}, 128, 0.9, platform::ColourSpace::sRGB(),
                      partThreads());
}

std::vector<std::uint8_t> encodeJPEG(const Pixels& pixels, const Rect& rect, std::int64_t maxEdge,
                                     double quality, const platform::ColourSpaceRef& space) {
    return encode(pixels, rect, maxEdge, quality, space, std::nullopt);
}

std::vector<std::uint8_t> encodeJPEGInBands(const Pixels& pixels, const Rect& rect,
                                            std::int64_t maxEdge, double quality,
                                            const platform::ColourSpaceRef& space,
                                            std::size_t bands) {
    return encode(pixels, rect, maxEdge, quality, space, std::max<std::size_t>(bands, 1));
}

}  // namespace kelm
