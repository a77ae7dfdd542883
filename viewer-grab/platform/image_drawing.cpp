#include "platform/image_drawing.h"

#include <lcms2.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <limits>
#include <new>
#include <optional>

#include "platform/colour/icc_profile.h"
#include "platform/colour/srgb_transform.h"

namespace kelm::platform {

namespace {

using Channel = std::uint16_t;  // colour values widened to 16 bits while a row is read
constexpr std::uint32_t kChannelTop = 65535;

// Where the colour values of one pixel are and how to read them.
struct PixelLayout {
    std::int64_t bytesPerPixel = 0;
    int colourChannels = 3;
    // Component layouts.
    std::int64_t bitsPerComponent = 8;
    int firstColour = 0;       // index of the first colour component
    // Also set for premultiplied layouts, where readRow leaves it unused because the colours
    // already carry it.
    std::optional<int> alpha;  // index of the alpha component, when it counts
    bool premultiplied = false;
    // Packed layouts.
    std::optional<ChannelMasks> masks;
    // Bytes swapped in units of this size to get big-endian order; 0 when already so.
    int swapUnit = 0;
};

// Gives nothing for a description readRow could not follow, so a returned layout keeps its reads
// inside bytesPerPixel.
std::optional<PixelLayout> layoutOf(const Image& image, int colourChannels) {
    PixelLayout layout;
    layout.colourChannels = colourChannels;
    if (image.bitsPerPixel <= 0 || image.bitsPerPixel % 8 != 0 || image.bitsPerPixel > 64) {
        return std::nullopt;
    }
    layout.bytesPerPixel = image.bitsPerPixel / 8;
    switch (image.byteOrder()) {
        case kByteOrder16Little:
            layout.swapUnit = 2;
            break;
        case kByteOrder32Little:
            layout.swapUnit = 4;
            break;
        default:
            layout.swapUnit = 0;
    }
    // Units must not straddle pixels, and a row must be a whole number of them for the swap loop
    // to stay in bounds. 24-bit pixels with 32-bit little order fail here: 3 % 4 is 3.
    if (layout.swapUnit > 0 && layout.bytesPerPixel % layout.swapUnit != 0) {
        return std::nullopt;
    }

    // Masks override alpha info and component size. readRow gathers the pixel in a 32-bit word and
    // yields three values, hence both limits.
    if (image.channelMasks) {
        if (colourChannels != 3 || layout.bytesPerPixel > 4) {
            return std::nullopt;
        }
        layout.masks = image.channelMasks;
        return layout;
    }

    layout.bitsPerComponent = image.bitsPerComponent;
    if (layout.bitsPerComponent != 8 && layout.bitsPerComponent != 16) {
        return std::nullopt;
    }
    const std::int64_t components = image.bitsPerPixel / layout.bitsPerComponent;
    // One component beside the colours, alpha or padding, unless the alpha info says there is
    // none.
    int extra = 1;
    switch (image.alphaInfo()) {
        case AlphaInfo::none:
            extra = 0;
            break;
        case AlphaInfo::premultipliedLast:
            layout.premultiplied = true;
            layout.alpha = colourChannels;
            break;
        case AlphaInfo::last:
            layout.alpha = colourChannels;
            break;
        case AlphaInfo::noneSkipLast:
            break;
        case AlphaInfo::premultipliedFirst:
            layout.premultiplied = true;
            layout.alpha = 0;
            layout.firstColour = 1;
            break;
        case AlphaInfo::first:
            layout.alpha = 0;
            layout.firstColour = 1;
            break;
        case AlphaInfo::noneSkipFirst:
            layout.firstColour = 1;
            break;
        default:  // alpha alone has no colour to draw
            return std::nullopt;
    }
    // A 32-bit BGRX image has 32 / 8 = 4 components, which matches 3 colours + 1; with a
    // one-channel grey profile it would need 2 and is refused.
    if (components != colourChannels + extra) {
        return std::nullopt;
    }
    return layout;
}

// Reads one row (already in big-endian order) into colourChannels values per pixel.
void readRow(const std::uint8_t* row, std::int64_t width, const PixelLayout& layout, Channel* out) {
    for (std::int64_t x = 0; x < width; ++x) {
        const std::uint8_t* pixel = row + x * layout.bytesPerPixel;
        Channel* values = out + x * layout.colourChannels;
        if (layout.masks) {
            std::uint32_t word = 0;
            for (std::int64_t i = 0; i < layout.bytesPerPixel; ++i) {
                word = (word << 8) | pixel[i];
            }
            const std::uint32_t masks[3] = {layout.masks->red, layout.masks->green,
                                            layout.masks->blue};
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t mask = masks[c];
                // An empty mask has no lowest bit to shift to, and its top of 0 would be a
                // division by zero.
                if (mask == 0) {
                    values[c] = 0;
                    continue;
                }
                // Scales the field to the full 16-bit range. A 5-bit red mask 0xF800 gives shift
                // 11 and top 31, so 31 becomes 65535 and 16 becomes 33824.
                const int shift = std::countr_zero(mask);
                const std::uint64_t top = mask >> shift;
                values[c] = static_cast<Channel>(((word & mask) >> shift) * kChannelTop / top);
            }
            continue;
        }
        // The index counts components, not bytes. Multiplying by 257 maps 255 to exactly 65535.
        auto component = [&](int index) -> std::uint32_t {
            if (layout.bitsPerComponent == 8) {
                return pixel[index] * 257u;
            }
            return (static_cast<std::uint32_t>(pixel[2 * index]) << 8) | pixel[2 * index + 1];
        };
        // Straight alpha is multiplied in, which amounts to drawing over black; otherwise the
        // factor is 65535 / 65535 and changes nothing. The largest product, 65535 * 65535, still
        // fits 32 unsigned bits.
        const std::uint32_t alpha =
            layout.alpha && !layout.premultiplied ? component(*layout.alpha) : kChannelTop;
        for (int c = 0; c < layout.colourChannels; ++c) {
            values[c] =
                static_cast<Channel>(component(layout.firstColour + c) * alpha / kChannelTop);
        }
    }
}

// Adding half the divisor rounds to nearest, so a byte widened by 257 comes back unchanged: 257
// gives (65535 + 32767) / 65535 = 1.
std::uint8_t toByte(Channel value) {
    return static_cast<std::uint8_t>((value * 255u + kChannelTop / 2) / kChannelTop);
}

}  // namespace

std::shared_ptr<const std::vector<std::uint8_t>> drawImageIntoSRGB(const Image& image) {
    // Keeps the 64-bit products below from overflowing: stride times height stays under 2^58.
    constexpr std::int64_t kLargestSide = std::numeric_limits<std::int32_t>::max() / 8;
    if (image.width <= 0 || image.height <= 0 || image.width > kLargestSide ||
        image.height > kLargestSide) {
        return nullptr;
    }

    IccProfile profile;
    int colourChannels = 3;
    int pixelType = PT_RGB;
    const ColourSpaceRef& space = image.colourSpace;
    // With no colour space, or sRGB, the profile stays empty and the values are written without a
    // transform.
    if (space && !space->isSRGB()) {
        profile = IccProfile::open(space->iccProfile());
        if (profile) {
            const cmsColorSpaceSignature signature = cmsGetColorSpace(profile.get());
            colourChannels = static_cast<int>(cmsChannelsOf(signature));
            pixelType = _cmsLCMScolorSpace(signature);
        } else if (space->model() != ColourSpace::Model::rgb) {
            return nullptr;
        }
        // An RGB profile that cannot be read is drawn as sRGB.
    }
    // A Little CMS pixel format stores its channel count in four bits, hence at most 15.
    if (pixelType <= 0 || colourChannels < 1 || colourChannels > 15) {
        return nullptr;
    }
    auto layout = layoutOf(image, colourChannels);
    // With three channels a second try would give the same answer. Dropping the profile also
    // selects the direct path below, which needs three values per pixel.
    if (!layout && profile && colourChannels != 3) {
        // A profile that does not fit the pixels (a grey profile on RGB pixels) is ignored:
        // the pixels say more about what the window server drew than the profile does.
        profile = {};
        colourChannels = 3;
        layout = layoutOf(image, colourChannels);
    }
    if (!layout) {
        return nullptr;
    }
    const std::int64_t rowBytes = image.width * layout->bytesPerPixel;
    // Makes the row copies below safe to bound by rowBytes; the last row need not have its full
    // stride.
    if (!image.bytesCoverRows(rowBytes)) {
        return nullptr;
    }
    SrgbTransform transform;
    if (profile) {
        // Describes what readRow produces: 16-bit values with no extra channel, since alpha is
        // already folded in or skipped.
        const cmsUInt32Number input = COLORSPACE_SH(static_cast<cmsUInt32Number>(pixelType)) |
                                      CHANNELS_SH(static_cast<cmsUInt32Number>(colourChannels)) |
                                      BYTES_SH(2);
        transform = SrgbTransform::from(profile, input, SrgbSource::image, cmsFLAGS_NOCACHE);
        if (!transform) {
            return nullptr;
        }
    }

    try {
        const std::int64_t stride = 4 * image.width;
        auto drawn = std::make_shared<std::vector<std::uint8_t>>(
            static_cast<std::size_t>(stride * image.height), std::uint8_t{0});
        // A scratch copy, because the swap works in place and the image's bytes are const.
        std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
        std::vector<Channel> values(static_cast<std::size_t>(image.width * colourChannels));
        for (std::int64_t y = 0; y < image.height; ++y) {
            const std::uint8_t* source = image.bytes->data() + y * image.bytesPerRow;
            std::copy(source, source + rowBytes, row.begin());
            // For BGRX, reversing each four bytes turns B G R X into X R G B, which is why its
            // first colour is component 1.
            if (layout->swapUnit > 0) {
                for (std::size_t i = 0; i < row.size(); i += layout->swapUnit) {
                    std::reverse(row.begin() + static_cast<std::ptrdiff_t>(i),
                                 row.begin() + static_cast<std::ptrdiff_t>(i) + layout->swapUnit);
                }
            }
            readRow(row.data(), image.width, *layout, values.data());

            std::uint8_t* out = drawn->data() + y * stride;
            for (std::int64_t x = 0; x < image.width; ++x) {
                out[4 * x + 3] = 255;
            }
            if (transform) {
                transform.convert(values.data(), out, image.width);
                continue;
            }
            // Reached only without a profile, so there are three values per pixel; they are stored
            // in reverse, blue first.
            for (std::int64_t x = 0; x < image.width; ++x) {
                const Channel* rgb = &values[static_cast<std::size_t>(3 * x)];
                out[4 * x + 0] = toByte(rgb[2]);
                out[4 * x + 1] = toByte(rgb[1]);
                out[4 * x + 2] = toByte(rgb[0]);
            }
        }
        return drawn;
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported like an image that cannot be drawn.
        return nullptr;
    }
}

}  // namespace kelm::platform
