#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelm::sample {

// A rectangle written the X way: "WIDTHxHEIGHT" or "WIDTHxHEIGHT+X+Y".
struct Geometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Nothing for malformed text, a size that is not positive, or one beyond 16384 pixels.
std::optional<Geometry> parseGeometry(std::string_view text);
// A position written "+X+Y" (either sign); only x and y are set.
std::optional<Geometry> parsePosition(std::string_view text);
// A scale written as a number from 1 to 8 ("2", "1.5").
std::optional<double> parseScale(std::string_view text);
// `g` in screen pixels when each of its units is drawn over `scale` pixels, rounded to the
// nearest pixel (halves away from zero), as a HiDPI-aware application places what it draws.
Geometry scaled(const Geometry& g, double scale);

}  // namespace kelm::sample
