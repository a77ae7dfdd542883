/*
 * Splices one-scan baseline JPEGs into one by copying bytes, without decoding the image data.
 * layoutOf walks the marker segments of a band to find the height field, the scan header and the
 * entropy-coded data; joinStrips uses these offsets to copy the first band's headers, patch them
 * and append the data of each band. Every band's layout is checked before output is built. Only
 * the first band's headers survive, so all bands must have been encoded with the same width,
 * tables and sampling.
 */
#include "grab/encode/jpeg_join.h"

namespace kelm {
namespace {

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kBaselineFrame = 0xC0;
constexpr std::uint8_t kHuffmanTables = 0xC4;
constexpr std::uint8_t kArithmeticConditioning = 0xCC;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kRestartInterval = 0xDD;
constexpr std::uint8_t kFirstRestart = 0xD0;

// Where the parts of a one-scan baseline file lie.
struct Layout {
    std::size_t frameHeight = 0;  // the two bytes of the image height in the frame header
    std::size_t scanHeader = 0;   // the start-of-scan marker
    std::size_t data = 0;         // the first byte of entropy-coded data
    std::size_t dataEnd = 0;      // the end-of-image marker that follows the data
};

std::optional<Layout> layoutOf(const JpegBytes& jpeg) {
    const std::uint8_t* bytes = jpeg.data();
    const std::size_t size = jpeg.size();
    if (size < 4 || bytes[0] != kMarker || bytes[1] != kStartOfImage ||
        bytes[size - 2] != kMarker || bytes[size - 1] != kEndOfImage) {
        return std::nullopt;
    }
    Layout layout;
    bool framed = false;
    for (std::size_t at = 2; at + 4 <= size;) {
        const std::uint8_t marker = bytes[at + 1];
        const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        // The length counts its own two bytes but not the marker, so less than 2 is malformed. The
        // bound keeps each segment clear of the closing end-of-image marker.
        if (bytes[at] != kMarker || length < 2 || at + 2 + length > size - 2) {
            return std::nullopt;
        }
        // 0xC0 to 0xCF are frame headers except for 0xC4, 0xC8 and 0xCC, and only the baseline one
        // is accepted. A band with a restart interval of its own is refused because the joined
        // file sets a single one.
        const bool otherFrame = marker > kBaselineFrame && marker <= 0xCF &&
                                marker != kHuffmanTables && marker != 0xC8 &&
                                marker != kArithmeticConditioning;
        if (otherFrame || marker == kRestartInterval) {
            return std::nullopt;
        }
        if (marker == kBaselineFrame) {
            // The height follows the marker (2 bytes), the length (2) and the sample precision
            // (1). A length of 7 is the least that covers both height and width.
            layout.frameHeight = at + 5;
            framed = length >= 7;
        }
        if (marker == kStartOfScan) {
            layout.scanHeader = at;
            layout.data = at + 2 + length;
            layout.dataEnd = size - 2;
            return framed ? std::optional(layout) : std::nullopt;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

std::int64_t restartInterval(std::int64_t width, std::int64_t bandRows) {
    // A partly filled block at the right edge counts as a whole one: 1000 pixels by 160 rows make
    // 63 x 10 = 630 blocks.
    return (width + kJpegBlockRows - 1) / kJpegBlockRows * (bandRows / kJpegBlockRows);
}

std::optional<std::vector<std::uint8_t>> joinStrips(const std::vector<JpegBytes>& bands,
                                                    std::int64_t width, std::int64_t height,
                                                    std::int64_t bandRows) {
    const std::int64_t interval = restartInterval(width, bandRows);
    // The height field has 16 bits. An interval must end exactly where a band does, hence whole
    // block rows, and an interval of 0 would switch restarts off.
    if (bands.empty() || height > 0xFFFF || bandRows % kJpegBlockRows != 0 || interval < 1 ||
        interval > kMostRestartInterval) {
        return std::nullopt;
    }
    std::vector<Layout> layouts;
    std::size_t size = 6 + 2;  // the restart interval's segment, the end of the image
    for (const JpegBytes& band : bands) {
        const auto layout = layoutOf(band);
        if (!layout) {
            return std::nullopt;
        }
        layouts.push_back(*layout);
        size += layout->dataEnd - layout->data + 2;
    }
    const Layout& head = layouts.front();
    size += head.data;

    std::vector<std::uint8_t> joined;
    joined.reserve(size);
    const std::uint8_t* first = bands.front().data();
    joined.insert(joined.end(), first, first + head.scanHeader);
    // The headers are copied from byte 0, so the offset found in the first band holds here too.
    // High byte first: 1080 is stored as 0x04, 0x38.
    joined[head.frameHeight] = static_cast<std::uint8_t>(height >> 8);
    joined[head.frameHeight + 1] = static_cast<std::uint8_t>(height);
    const std::uint8_t restart[] = {kMarker,
                                    kRestartInterval,
                                    0,
                                    4,
                                    static_cast<std::uint8_t>(interval >> 8),
                                    static_cast<std::uint8_t>(interval)};
    // The interval has to be defined before the scan it applies to, so its segment goes between
    // the first band's other headers and its scan header.
    joined.insert(joined.end(), std::begin(restart), std::end(restart));
    joined.insert(joined.end(), first + head.scanHeader, first + head.data);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (i > 0) {
            joined.push_back(kMarker);
            // Restart markers cycle through 0xD0 to 0xD7: the one before band 1 is 0xD0, before
            // band 8 it is 0xD7, and before band 9 it is 0xD0 again.
            joined.push_back(static_cast<std::uint8_t>(kFirstRestart + (i - 1) % 8));
        }
        const std::uint8_t* bytes = bands[i].data();
        joined.insert(joined.end(), bytes + layouts[i].data, bytes + layouts[i].dataEnd);
    }
    joined.push_back(kMarker);
    joined.push_back(kEndOfImage);
    return joined;
}

}  // namespace kelm
