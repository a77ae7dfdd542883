#include "finder/rejection_texts.h"

#include <charconv>

#include "runtime/clock.h"

namespace kelm {

namespace {

std::string label(const Colour& colour, PixelSize size) {
    return "grey " + std::to_string(colour.g) + " " + std::to_string(size.width) + "x" +
           std::to_string(size.height);
}

std::string corner(const Edges& edges) {
    return std::to_string(edges.left) + "," + std::to_string(edges.top);
}

}  // namespace

std::string percentText(double fraction) {
    // Fixed notation never needs more than 309 digits before the point plus sign and fraction.
    char text[400];
    const auto [end, error] = std::to_chars(text, text + sizeof text, rounded(fraction * 100.0),
                                            std::chars_format::fixed);
    std::string result(text, error == std::errc{} ? end : text);
    if (result.find_first_not_of("-0123456789") == std::string::npos) {
        result += ".0";
    }
    return result;
}

std::string noPlacementText(const Colour& colour, PixelSize size, double best) {
    return label(colour, size) + ": no placement (best " + percentText(best) + "%)";
}

std::string edgesGaveText(const Colour& colour, PixelSize size, const Edges& edges) {
    return label(colour, size) + ": edges gave " + std::to_string(edges.right - edges.left + 1) +
           "x" + std::to_string(edges.bottom - edges.top + 1) + " at " + corner(edges);
}

std::string surroundText(const Colour& colour, PixelSize size, const Edges& edges,
                         EdgeFractions fractions) {
    return label(colour, size) + ": at " + corner(edges) + " surround " +
           percentText(fractions.ring) + "% pasteboard, own edge " + percentText(fractions.inner) +
           "%";
}

}  // namespace kelm
