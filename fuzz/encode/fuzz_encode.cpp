#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/failure.h"
#include "grab/encode/base64.h"
#include "grab/encode/downscale.h"
#include "grab/encode/jpeg_encoder.h"
#include "grab/encode/resample_kernels.h"

namespace {

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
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
    const std::int64_t width = input.number(1, 96);
    const std::int64_t height = input.number(1, 96);
    const std::int64_t padding = input.number(0, 40);
    // Rectangles reach past every edge and may be empty or negative.
    const kelm::Rect rect{input.number(-4, 100), input.number(-4, 100), input.number(-4, 100),
                          input.number(-4, 100)};
    const std::int64_t maxEdge = input.number(-3, 120);
    const double quality = static_cast<double>(input.number(-50, 150)) / 100.0;
    const bool ownProfile = input.byte() % 4 == 0;

    // Exactly the frame's bytes, so that the sanitizer sees any read past them.
    std::vector<std::uint8_t> frame(static_cast<std::size_t>((width * 4 + padding) * height));
    const std::vector<std::uint8_t> rest = input.rest();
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
        const std::string text = kelm::base64(jpeg);
        if (text.size() != (jpeg.size() + 2) / 3 * 4) {
            std::abort();
        }
    } catch (const kelm::GrabFailure& failure) {
        if (failure.kind() != kelm::GrabFailure::Kind::other) {
            std::abort();
        }
    }

    const kelm::ScaledSize scaled = kelm::scaledSize(width, height, maxEdge);
    checkKernelsAgree(pixels, scaled.width, scaled.height);
    return 0;
}
