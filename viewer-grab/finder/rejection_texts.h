#pragma once

#include <cstdint>
#include <string>

#include "base/pixels.h"
#include "finder/edge_fractions.h"
#include "finder/edge_refinement.h"

namespace kelm {

// The texts that explain why a size tried with a pasteboard colour was turned down. Each
// starts with the label of the pair, for example "grey 38 1920x1080".
std::string noPlacementText(const Colour& colour, PixelSize size, double best);
std::string edgesGaveText(const Colour& colour, PixelSize size, const Edges& edges);
std::string surroundText(const Colour& colour, PixelSize size, const Edges& edges,
                         EdgeFractions fractions);

// A fraction as a percentage rounded to one decimal, written as the shortest decimal that
// reads back as the same number, always with a fractional part: "0.0", "12.5", "100.0".
std::string percentText(double fraction);

}  // namespace kelm
