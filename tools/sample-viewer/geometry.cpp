/*
 * Turns text into rectangles and scales, and converts rectangles from units to pixels. The integer
 * parsers share take, which consumes a number from the front of the view, so each call continues
 * where the last one stopped. parseGeometry hands what follows the size to parsePosition, which
 * must use it up: "1200x800+10-20" leaves "+10-20", giving x 10 and y -20.
 */
#include "geometry.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kelm::sample {

namespace {

constexpr std::int32_t kLargest = 16384;

// Reads an integer (with an optional leading sign when signed_ is set) and moves past it.
bool take(std::string_view& text, std::int32_t& out, bool signed_) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    bool negative = false;
    if (signed_ && first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        // from_chars does not accept a leading plus, so the sign is skipped here.
        ++first;
    }
    auto [end, ec] = std::from_chars(first, last, out);
    if (ec != std::errc() || end == first || out > kLargest) {
        return false;
    }
    if (negative) {
        out = -out;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

}  // namespace

std::optional<Geometry> parseGeometry(std::string_view text) {
    Geometry g;
    if (!take(text, g.width, false) || text.empty() || text.front() != 'x') {
        return std::nullopt;
    }
    text.remove_prefix(1);
    // from_chars reads a minus by itself, so "-5x10" arrives here with width -5 and is refused.
    if (!take(text, g.height, false) || g.width <= 0 || g.height <= 0) {
        return std::nullopt;
    }
    if (text.empty()) {
        return g;
    }
    const auto at = parsePosition(text);
    if (!at) {
        return std::nullopt;
    }
    g.x = at->x;
    g.y = at->y;
    return g;
}

std::optional<Geometry> parsePosition(std::string_view text) {
    Geometry g;
    const bool signs = text.size() > 1 && (text.front() == '+' || text.front() == '-');
    if (!signs || !take(text, g.x, true) || text.empty() ||
        (text.front() != '+' && text.front() != '-') || !take(text, g.y, true) || !text.empty()) {
        return std::nullopt;
    }
    return g;
}

std::optional<double> parseScale(std::string_view text) {
    // from_chars for doubles is not in every standard library this builds with.
    const std::string copy(text);
    char* end = nullptr;
    const double scale = std::strtod(copy.c_str(), &end);
    // Written as a negated range so that NaN, which strtod accepts, fails too; the end check
    // refuses trailing text such as "2x".
    if (copy.empty() || end != copy.c_str() + copy.size() || !(scale >= 1 && scale <= 8)) {
        return std::nullopt;
    }
    return scale;
}

Geometry scaled(const Geometry& g, double scale) {
    auto pixels = [scale](std::int32_t units) {
        // Position and size round separately: at scale 1.5, x 1 and width 1 become 2 and 2.
        return static_cast<std::int32_t>(std::round(static_cast<double>(units) * scale));
    };
    return {pixels(g.x), pixels(g.y), pixels(g.width), pixels(g.height)};
}

}  // namespace kelm::sample
