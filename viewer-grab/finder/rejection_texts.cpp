/*
 * Formats one-line explanations for rejected pairs of colour and size. Each message puts its own
 * measurements after a shared label, and fractions go through one percentage formatter so that
 * they read alike.
 */
#include "finder/rejection_texts.h"

#include "base/decimal_text.h"
#include "base/rounded.h"

namespace kelm {

namespace {

// Green alone names the colour, which suits near-greys whose red and blue stay close to it.
std::string label(const Colour& colour, PixelSize size) {
    return "grey " + std::to_string(colour.g) + " " + std::to_string(size.width) + "x" +
           std::to_string(size.height);
}

std::string corner(const Edges& edges) {
    return std::to_string(edges.left) + "," + std::to_string(edges.top);
}

}  // namespace

std::string percentText(double fraction) {
    return decimalText(rounded(fraction * 100.0));
}

std::string noPlacementText(const Colour& colour, PixelSize size, double best) {
    return label(colour, size) + ": no placement (best " + percentText(best) + "%)";
}

std::string edgesGaveText(const Colour& colour, PixelSize size, const Edges& edges) {
    // Right and bottom are inclusive, hence the + 1: edges 10 and 1929 span 1920 pixels.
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
