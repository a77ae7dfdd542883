#include "finder/edge_refinement.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace kelm {

namespace {

constexpr std::int64_t kReach = 6;                // an edge moves this far either way
constexpr std::int64_t kWindow = 2 * kReach + 1;  // positions tried per edge
constexpr std::int64_t kLines = kWindow + 1;      // lines those positions look at
constexpr std::int64_t kSampleStep = 2;
// The smallest rectangle ever refined: a remembered one, measured within 3 of a searched size
// of at least 32 (the coarse scan's placements are never below 32).
[[maybe_unused]] constexpr std::int64_t kMinSide = 29;

using LineFractions = std::array<double, kLines>;

// The sampled part of `span` inside [0, limit): its first sample and its end.
Span clipped(Span span, std::int64_t limit) {
    return {std::max<std::int64_t>(span.begin, 0), std::min(span.end, limit)};
}

double share(std::int64_t matches, std::int64_t samples) {
    return samples == 0 ? 0.0 : static_cast<double>(matches) / static_cast<double>(samples);
}

// The share of matching pixels at every second position of `positions` along one line, the
// pixel of position p lying `step` x p bytes from `line`.
double sampledShare(const Colour& colour, const std::uint8_t* line, std::int64_t step,
                    Span positions) {
    std::int64_t matches = 0;
    std::int64_t samples = 0;
    for (std::int64_t p = positions.begin; p < positions.end; p += kSampleStep) {
        ++samples;
        matches += colour.matches(line + p * step);
    }
    return share(matches, samples);
}

// columnFraction of the kLines columns from `first`, walking the rows once for all of them so
// that each sampled row is fetched from memory once.
LineFractions columnFractions(const Pixels& pixels, const Colour& colour, std::int64_t first,
                              Span rows) {
    const Span sampled = clipped(rows, pixels.height);
    const std::int64_t from = std::clamp<std::int64_t>(first, 0, pixels.width);
    const std::int64_t to = std::clamp<std::int64_t>(first + kLines, 0, pixels.width);
    LineFractions fractions{};
    if (from >= to) {
        return fractions;
    }
    std::array<std::int64_t, kLines> matches{};
    std::int64_t samples = 0;
    for (std::int64_t r = sampled.begin; r < sampled.end; r += kSampleStep) {
        ++samples;
        const std::uint8_t* p = pixels.pointer(from, r);
        for (std::int64_t c = from; c < to; ++c, p += 4) {
            matches[static_cast<std::size_t>(c - first)] += colour.matches(p);
        }
    }
    for (std::int64_t c = from; c < to; ++c) {
        fractions[static_cast<std::size_t>(c - first)] =
            share(matches[static_cast<std::size_t>(c - first)], samples);
    }
    return fractions;
}

LineFractions rowFractions(const Pixels& pixels, const Colour& colour, std::int64_t first,
                           Span columns) {
    LineFractions fractions{};
    for (std::int64_t i = 0; i < kLines; ++i) {
        fractions[static_cast<std::size_t>(i)] = rowFraction(pixels, colour, first + i, columns);
    }
    return fractions;
}

struct Edge {
    std::int64_t position = 0;
    double score = 0;  // outside share less inside share
};

// The position in [first, first + kWindow) whose outside line is most of the colour and whose
// inside line least; the smallest position wins a tie. `lines` starts at line first - 1 for a
// leading edge (outside before inside) and at line first for a trailing one.
Edge bestEdge(const LineFractions& lines, std::int64_t first, bool leading) {
    Edge chosen{first, 0};
    for (std::size_t i = 0; i < static_cast<std::size_t>(kWindow); ++i) {
        const double score = leading ? lines[i] - lines[i + 1] : lines[i + 1] - lines[i];
        if (i == 0 || score > chosen.score) {
            chosen = {first + static_cast<std::int64_t>(i), score};
        }
    }
    return chosen;
}

}  // namespace

double columnFraction(const Pixels& pixels, const Colour& colour, std::int64_t column, Span rows) {
    if (column < 0 || column >= pixels.width) {
        return 0.0;
    }
    return sampledShare(colour, pixels.pointer(column, 0), pixels.stride,
                        clipped(rows, pixels.height));
}

double rowFraction(const Pixels& pixels, const Colour& colour, std::int64_t row, Span columns) {
    if (row < 0 || row >= pixels.height) {
        return 0.0;
    }
    return sampledShare(colour, pixels.pointer(0, row), 4, clipped(columns, pixels.width));
}

Edges refineEdges(const Pixels& pixels, const Colour& colour, const Rect& placement) {
    assert(pixels.wellFormed());
    assert(placement.width >= kMinSide && placement.height >= kMinSide);
    const auto [x0, y0, w, h] = placement;
    const Span rows{y0 + h / 4, y0 + (3 * h) / 4};
    const Span columns{x0 + w / 4, x0 + (3 * w) / 4};
    const std::int64_t left = x0 - kReach;
    const std::int64_t right = x0 + w - 1 - kReach;
    const std::int64_t top = y0 - kReach;
    const std::int64_t bottom = y0 + h - 1 - kReach;
    const Edge l = bestEdge(columnFractions(pixels, colour, left - 1, rows), left, true);
    const Edge t = bestEdge(rowFractions(pixels, colour, top - 1, columns), top, true);
    const Edge r = bestEdge(columnFractions(pixels, colour, right, rows), right, false);
    const Edge b = bestEdge(rowFractions(pixels, colour, bottom, columns), bottom, false);
    return Edges{l.position, t.position, r.position, b.position,
                 l.score > 0 && t.score > 0 && r.score > 0 && b.score > 0};
}

}  // namespace kelm
