/*
 * Checks the composition finder against a plain reference search on small synthetic frames,
 * aborting when they differ. One stream of input bytes paints the frame, picks the sizes to look
 * for and then supplies the arguments of the later checks, so a read added early shifts what
 * follows. The same finder searches twice and then answers a region check, which exercises what it
 * keeps between calls. Edge fractions and edge refinement are compared with their reference forms,
 * while candidate sizes are only tried with arbitrary doubles.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/failure.h"
#include "finder/composition_finder.h"
#include "finder/edge_fractions.h"
#include "finder/edge_refinement.h"
#include "grab/candidate_sizes.h"
#include "reference_search.h"

namespace {

using namespace kelm;

// Reads the fuzzer's bytes as numbers; zeros once they run out.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Three bytes rather than two, because the stray writes need offsets beyond 65535: the largest
    // frame takes 652 * 119 + 640 = 78228 bytes. A raw 300 for -8 to 160 gives 300 % 169 = 131, so
    // 123.
    std::int64_t between(std::int64_t low, std::int64_t high) {
        const std::uint32_t raw = byte() | byte() << 8 | byte() << 16;
        return low + static_cast<std::int64_t>(raw % static_cast<std::uint32_t>(high - low + 1));
    }
    // Takes eight bytes as the bit pattern of a double, so infinities, NaNs and subnormal values
    // turn up as well as ordinary numbers.
    double number() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits = bits << 8 | byte();
        }
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    bool empty() const { return at_ >= size_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Aborts in release builds too, where assert may be compiled out.
void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A frame in a block of exactly the bytes its layout needs, so that any read past its last
// pixel leaves the allocation.
struct FuzzFrame {
    std::unique_ptr<std::uint8_t[]> bytes;
    Pixels pixels;
    std::vector<PixelSize> painted;  // sizes of the painted rectangles
};

FuzzFrame makeFrame(Input& in) {
    const std::int64_t width = in.between(1, 160);
    const std::int64_t height = in.between(1, 120);
    const std::int64_t stride = 4 * width + 4 * in.between(0, 3);
    // The last row has no padding after it: 10 by 3 pixels with a stride of 48 take 48 * 2 + 40 =
    // 136 bytes.
    const std::int64_t size = stride * (height - 1) + 4 * width;
    FuzzFrame frame{std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size)), {}, {}};
    // This pointer stays valid when the frame is returned, since moving the unique_ptr does not
    // move the block.
    frame.pixels = {frame.bytes.get(), width, height, stride};
    const std::uint8_t grey = in.byte();
    std::memset(frame.bytes.get(), grey, static_cast<std::size_t>(size));
    // Clips to the frame: x0 = -3 with w = 10 paints columns 0 to 6. Noise adds 0 to 4 to all four
    // bytes of a pixel, by position, and wraps past 255.
    const auto paint = [&](std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h,
                           const std::uint8_t* colour, bool noisy) {
        for (std::int64_t y = std::max<std::int64_t>(y0, 0); y < std::min(y0 + h, height); ++y) {
            for (std::int64_t x = std::max<std::int64_t>(x0, 0); x < std::min(x0 + w, width); ++x) {
                std::uint8_t* p = frame.bytes.get() + y * stride + 4 * x;
                for (int c = 0; c < 4; ++c) {
                    p[c] = static_cast<std::uint8_t>(colour[c] + (noisy ? (x * 7 + y * 3) % 5 : 0));
                }
            }
        }
    };
    for (std::int64_t n = in.between(0, 6); n > 0; --n) {
        const std::uint8_t colour[4] = {in.byte(), in.byte(), in.byte(), in.byte()};
        const PixelSize painted{in.between(0, width + 8), in.between(0, height + 8)};
        paint(in.between(-8, width), in.between(-8, height), painted.width, painted.height, colour,
              in.byte() & 1);
        // The size is kept as asked for, before clipping and before later rectangles cover it, so
        // less of it may be visible.
        frame.painted.push_back(painted);
    }
    for (std::int64_t n = in.between(0, 32); n > 0; --n) {  // stray pixels
        // Changes a single byte, which may also fall in the padding between rows.
        frame.bytes[static_cast<std::size_t>(in.between(0, size - 1))] = in.byte();
    }
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const FuzzFrame frame = makeFrame(in);
    const Pixels& pixels = frame.pixels;

    std::vector<PixelSize> sizes;
    for (std::int64_t n = in.between(0, 3); n > 0; --n) {
        // Mostly near a painted rectangle, so that searches get as far as the edge test.
        if (!frame.painted.empty() && in.byte() % 4 != 0) {
            const PixelSize near = frame.painted[in.byte() % frame.painted.size()];
            sizes.push_back({near.width + in.between(-4, 4), near.height + in.between(-4, 4)});
        } else {
            sizes.push_back({in.between(-40, 200), in.between(-40, 160)});
        }
    }
    CompFinder finder;
    const std::optional<Placement> found = finder.find(pixels, sizes);
    const reference::Search expected = reference::find(pixels, sizes);
    // Agreement on whether anything was found comes first, so the next check can read both results
    // once found is set.
    require(found.has_value() == expected.found.has_value());
    require(!found ||
            (found->rect == expected.found->first && found->colour == expected.found->second));
    // Read before the second search, so that it reflects the first one alone.
    require(finder.rejections() == expected.rejections);
    // Searched again, a found placement is taken back at once.
    const std::optional<Placement> again = finder.find(pixels, sizes);
    require(again == found || !found);

    // Region checks anywhere, including views that are parts of the frame.
    const std::int64_t rx = in.between(0, pixels.width - 1);
    const std::int64_t ry = in.between(0, pixels.height - 1);
    // The region starts on a pixel of the frame and ends within it, but may have no width or
    // height. It keeps the frame's stride because its rows are still that far apart.
    const Pixels region{pixels.pointer(rx, ry), in.between(0, pixels.width - rx),
                        in.between(0, pixels.height - ry), pixels.stride};
    const Point origin{in.between(-1000, 1000), in.between(-1000, 1000)};
    // The answer is not compared; the call only has to survive whatever the searches left in the
    // finder.
    finder.lastHolds(region, origin, sizes);

    const Colour colour{in.byte(), in.byte(), in.byte()};
    const Rect rect{in.between(-300, 300), in.between(-300, 300), in.between(-300, 300),
                    in.between(-300, 300)};
    const auto fractions = edgeFractions(pixels, rect, colour);
    if (fractions) {  // the plain form reads outside the frame for empty rectangles
        const auto plain = reference::edgeFractions(pixels, rect, colour);
        require(plain && fractions->ring == plain->first && fractions->inner == plain->second);
    }
    if (rect.width >= 32 && rect.height >= 32) {  // refinement is only asked for such placements
        const Edges edges = refineEdges(pixels, colour, rect);
        const reference::Edges plainEdges = reference::refineEdges(pixels, colour, rect);
        // The reference has an Edges type of its own, so its fields are copied over for the
        // comparison.
        require(edges == Edges{plainEdges.left, plainEdges.top, plainEdges.right, plainEdges.bottom,
                               plainEdges.found});
    }

    std::vector<RequestedSize> requested;
    for (std::int64_t n = in.between(0, 3); n > 0; --n) {
        requested.push_back({in.number(), in.number()});
    }
    try {
        // The sizes returned are ignored: the call may succeed or throw a GrabFailure of kind
        // other, and a different kind aborts.
        candidateSizes(requested, in.number());
    } catch (const GrabFailure& failure) {
        require(failure.kind() == GrabFailure::Kind::other);
    }
    return 0;
}
