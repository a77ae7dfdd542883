/*
 * Turns requested composition sizes into the ordered, duplicate-free pixel sizes to try. Every
 * product and plain edge is rounded through one range check, and a single failure abandons the
 * whole list with an exception that quotes the size and scale.
 */
#include "grab/candidate_sizes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "base/failure.h"

namespace kelm {

namespace {

// -2^63 is a double and an int64; 2^63 is a double but one past the int64 range.
constexpr double kInt64Floor = -9223372036854775808.0;
constexpr double kInt64Ceiling = 9223372036854775808.0;

std::optional<std::int64_t> roundedInteger(double value) {
    const double whole = std::round(value);  // halves away from zero
    // Written as a negation because comparisons with NaN are false, which sends NaN into the
    // refusal as well.
    if (!(whole >= kInt64Floor && whole < kInt64Ceiling)) {
        return std::nullopt;  // also NaN
    }
    return static_cast<std::int64_t>(whole);
}

std::string decimal(double value) {
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // which fits in 32 characters.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc{} ? std::string(text, end) : std::string("?");
}

[[noreturn]] void refuse(const RequestedSize& size, double scale) {
    throw GrabFailure::other("The size " + decimal(size.width) + "x" + decimal(size.height) +
                             " at scale " + decimal(scale) + " is out of range.");
}

// Keeps the first occurrence, so the order of preference survives.
void appendNew(std::vector<PixelSize>& sizes, PixelSize size) {
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
        sizes.push_back(size);
    }
}

}  // namespace

std::vector<PixelSize> candidateSizes(std::span<const RequestedSize> requested, double scale) {
    std::vector<PixelSize> sizes;
    for (const RequestedSize& size : requested) {
        const auto scaledWidth = roundedInteger(size.width * scale);
        const auto scaledHeight = roundedInteger(size.height * scale);
        const auto width = roundedInteger(size.width);
        const auto height = roundedInteger(size.height);
        if (!scaledWidth || !scaledHeight || !width || !height) {
            refuse(size, scale);
        }
        // At scale 2, 1920x1080 adds 3840x2160 and then 1920x1080; at scale 1 both are equal and
        // the second is dropped.
        appendNew(sizes, {*scaledWidth, *scaledHeight});
        appendNew(sizes, {*width, *height});
    }
    return sizes;
}

}  // namespace kelm
