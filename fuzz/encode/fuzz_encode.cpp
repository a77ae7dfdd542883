/*
 * Encodes a crop of a made-up frame as JPEG and base64 and aborts when a result breaks a rule. The
 * input's leading bytes set the frame, crop, size limit, quality and colour space, and the rest
 * fills the pixels. The file's header and text length are checked, and an unscaled sRGB crop also
 * has its exact bytes compared. The whole frame then goes through the portable and vector forms of
 * scaling and conversion, whose outputs must match.
 */
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "grab/encode/base64.h"
#include "grab/encode/downscale.h"
#include "grab/encode/jpeg_encoder.h"
#include "grab/encode/resample_kernels.h"
#include "grab/encode/ycbcr_planes.h"

namespace {

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Maps a two-byte value into low to high, both included: a raw 261 for 1 to 96 gives 261 % 96
    // = 69, so 70. high must not be below low.
    std::int64_t number(std::int64_t low, std::int64_t high) {
        const std::uint32_t raw = std::uint32_t{byte()} << 8 | byte();
        return low + static_cast<std::int64_t>(raw % static_cast<std::uint32_t>(high - low + 1));
    }
    std::vector<std::uint8_t> rest() { return {data_ + std::min(at_, size_), data_ + size_}; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Compares only width * 4 bytes of each row, so whatever a stride adds between rows does not
// count.
void checkKernelsAgree(const kelm::Pixels& pixels, std::int64_t width, std::int64_t height) {
    const kelm::OwnedPixels plain =
        kelm::downscale(pixels, width, height, kelm::resample::portableKernels());
    for (const kelm::resample::Kernels* vector : kelm::resample::vectorKernels()) {
        const kelm::OwnedPixels fast = kelm::downscale(pixels, width, height, *vector);
        for (std::int64_t y = 0; y < height; ++y) {
            if (std::memcmp(fast.view().pointer(0, y), plain.view().pointer(0, y),
                            static_cast<std::size_t>(width * 4)) != 0) {
                std::abort();
            }
        }
    }
}

// The vector forms of the luma and chroma conversion give the portable form's planes.
void checkConvertersAgree(const kelm::Pixels& pixels) {
    const kelm::ycbcr::RowPairConverter vector = kelm::ycbcr::avx2Converter();
    if (vector == nullptr) {
        return;
    }
    // The width rounded up to a multiple of 16: 17 becomes 32. Each buffer then holds two luma
    // rows of 32 bytes and two chroma rows of 16, at offsets 0, 32, 64 and 80 of 96.
    const std::int64_t padded = (pixels.width + 15) / 16 * 16;
    std::vector<std::uint8_t> plain(static_cast<std::size_t>(padded * 3));
    std::vector<std::uint8_t> fast(plain.size());
    const std::uint8_t* row0 = pixels.pointer(0, 0);
    // A frame one row high has no second row, so its only row serves as both.
    const std::uint8_t* row1 = pixels.pointer(0, std::min<std::int64_t>(1, pixels.height - 1));
    for (auto [converter, out] : {std::pair{kelm::ycbcr::portableConverter(), plain.data()},
                                  std::pair{vector, fast.data()}}) {
        converter(row0, row1, pixels.width, padded, out, out + padded, out + 2 * padded,
                  out + 2 * padded + padded / 2);
    }
    if (plain != fast) {
        std::abort();
    }
}

// An sRGB crop at its own size is one band of planes of our own making: the file must be the
// one libjpeg writes from the same pixels.
void checkIsLibjpegsFile(const std::vector<std::uint8_t>& jpeg, const kelm::Pixels& pixels,
                         const kelm::Rect& rect, double quality) {
    tjhandle handle = tjInitCompress();
    unsigned char* expected = nullptr;
    unsigned long size = 0;
    // The crop is read unclipped and so must lie inside the frame; this runs only after encodeJPEG
    // has returned a file for it.
    const int status =
        tjCompress2(handle, pixels.pointer(rect.x, rect.y), static_cast<int>(rect.width),
                    static_cast<int>(pixels.stride), static_cast<int>(rect.height), TJPF_BGRX,
                    &expected, &size, TJSAMP_420, kelm::jpegQuality(quality), 0);
    // The order matters: expected is read only once compression has succeeded and the sizes are
    // equal, and before tjFree releases it.
    const bool same =
        status == 0 && size == jpeg.size() && std::memcmp(expected, jpeg.data(), jpeg.size()) == 0;
    tjFree(expected);
    tjDestroy(handle);
    if (!same) {
        std::abort();
    }
}

void checkIsJPEG(const std::vector<std::uint8_t>& jpeg) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    const int status = tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height,
                                           &subsampling, &colourspace);
    tjDestroy(handle);
    if (status != 0 || width <= 0 || height <= 0) {
        std::abort();
    }
}

}  // namespace

// The helper threads start, and the encoder's tables are made, before the first input rather
// than during it: what runs once only would otherwise count as coverage of that input, on
// whichever thread got there first.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kelm::prepareJPEGEncoder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    // The parameters take 19 bytes in a fixed order, two for each number and one for the profile
    // choice. Adding or moving a read changes what stored inputs mean.
    const std::int64_t width = input.number(1, 96);
    const std::int64_t height = input.number(1, 96);
    const std::int64_t padding = input.number(0, 40);
    // Rectangles reach past every edge and may be empty or negative.
    const kelm::Rect rect{input.number(-4, 100), input.number(-4, 100), input.number(-4, 100),
                          input.number(-4, 100)};
    const std::int64_t maxEdge = input.number(-3, 120);
    const double quality = static_cast<double>(input.number(-50, 150)) / 100.0;
    // Zero chooses the profile, so an input that ends before this byte takes the profile path with
    // no profile bytes.
    const bool ownProfile = input.byte() % 4 == 0;

    // Exactly the frame's bytes, so that the sanitizer sees any read past them.
    std::vector<std::uint8_t> frame(static_cast<std::size_t>((width * 4 + padding) * height));
    const std::vector<std::uint8_t> rest = input.rest();
    // The remaining bytes repeat over the frame, row padding included. The empty case is split off
    // because the modulo would divide by zero.
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = rest.empty() ? 0 : rest[i % rest.size()];
    }
    const kelm::Pixels pixels{frame.data(), width, height, width * 4 + padding};
    const auto space = ownProfile ? kelm::platform::ColourSpace::fromICC(rest)
                                  : kelm::platform::ColourSpace::sRGB();

    try {
        const std::vector<std::uint8_t> jpeg =
            kelm::encodeJPEG(pixels, rect, maxEdge, quality, space);
        checkIsJPEG(jpeg);
        if (!ownProfile && !kelm::scaledSize(rect.width, rect.height, maxEdge).reduced) {
            checkIsLibjpegsFile(jpeg, pixels, rect, quality);
        }
        const std::string text = kelm::base64(jpeg);
        // Base64 writes four characters for each started group of three bytes: 100 bytes make (100
        // + 2) / 3 = 34 groups, so 136 characters.
        if (text.size() != (jpeg.size() + 2) / 3 * 4) {
            std::abort();
        }
    } catch (const kelm::GrabFailure& failure) {
        if (failure.kind() != kelm::GrabFailure::Kind::other) {
            std::abort();
        }
    }

    // Runs on the whole frame even when the encoder refused the crop.
    const kelm::ScaledSize scaled = kelm::scaledSize(width, height, maxEdge);
    checkKernelsAgree(pixels, scaled.width, scaled.height);
    checkConvertersAgree(pixels);
    return 0;
}
