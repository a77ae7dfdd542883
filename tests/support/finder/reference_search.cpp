/*
 * Looks for a rectangle of roughly a wanted size lying on a near-grey pasteboard. find() takes the
 * commonest near-grey colours of the frame, slides the outline of each size over a quarter-scale
 * grid, moves the promising placements to exact pixel edges and then checks the pixels just
 * outside and just inside them. The first rectangle to pass ends the search, so the order of
 * sizes, then colours, then placements by falling score decides the answer. Nothing is kept
 * between calls, and the reasons for failed attempts are gathered as text.
 */
#include "reference_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kelm::reference {

namespace {

// The caller keeps x and y inside the frame; nothing is checked here. A channel may be off by 3
// either way, and the fourth byte is ignored.
bool matches(const Pixels& pixels, std::int64_t x, std::int64_t y, const Colour& c) {
    const std::uint8_t* p = pixels.base + y * pixels.stride + 4 * x;
    return std::abs(p[0] - c.b) <= 3 && std::abs(p[1] - c.g) <= 3 && std::abs(p[2] - c.r) <= 3;
}

// Rounds before printing, so 0.8567 becomes 857, then 85.7, and prints as "85.7".
std::string percent(double f) {
    const double v = std::round(f * 100.0 * 10.0) / 10.0;
    char text[64];
    // One decimal place always reads back here, since v is a multiple of 0.1 below 1e15.
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

}  // namespace

// Samples one pixel in 64 and counts exact colours, so a noisy grey spreads its count over several
// entries.
std::vector<Colour> pasteboardCandidates(const Pixels& pixels) {
    std::vector<std::pair<Colour, std::int64_t>> table;
    for (std::int64_t y = 0; y < pixels.height; y += 8) {
        for (std::int64_t x = 0; x < pixels.width; x += 8) {
            const std::uint8_t* p = pixels.base + y * pixels.stride + 4 * x;
            const int b = p[0], g = p[1], r = p[2];
            // Red and blue are compared with green but not with each other, so they may differ by
            // up to 8: red 100, green 104, blue 108 still counts as grey.
            if (std::abs(r - g) > 4 || std::abs(g - b) > 4) {
                continue;
            }
            const Colour c{b, g, r};
            auto it = std::find_if(table.begin(), table.end(),
                                   [&](const auto& e) { return e.first == c; });
            if (it == table.end()) {
                table.push_back({c, 0});
                // push_back may have moved the elements, so the iterator is taken afresh.
                it = table.end() - 1;
            }
            ++it->second;
        }
    }
    // The sort must be stable, or colours with equal counts would lose the order of first
    // sampling, which decides who makes the first four.
    std::stable_sort(table.begin(), table.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<Colour> result;
    for (std::size_t i = 0; i < table.size() && i < 4; ++i) {
        result.push_back(table[i].first);
    }
    return result;
}

// A grid cell stands for the single pixel at four times its coordinates. The outline is scored by
// the share of pasteboard cells in the ring just outside it minus the share along its own border.
// A size of 100x60 becomes 25x15 cells, with 80 cells in the ring.
Coarse coarsePlacements(const Pixels& pixels, const Colour& colour, PixelSize size) {
    const std::int64_t w4 = pixels.width / 4, h4 = pixels.height / 4;
    const auto cw = static_cast<std::int64_t>(std::round(size.width / 4.0));
    const auto ch = static_cast<std::int64_t>(std::round(size.height / 4.0));
    // Without room for the ring on both sides the result is empty, with a best score of 0.
    if (!(cw + 2 < w4 && ch + 2 < h4)) {
        return {};
    }
    const auto cell = [&](std::int64_t gx, std::int64_t gy) {
        return matches(pixels, 4 * gx, 4 * gy, colour) ? 1 : 0;
    };
    struct Entry {
        double score;
        std::int64_t x, y;
    };
    std::vector<Entry> list;
    double best = 0;
    // The ring leaves out its corners and the inner border counts its corners twice, so both come
    // to this same number of cells.
    const double d = 2.0 * static_cast<double>(cw + ch);
    // The bounds keep the ring in the grid: at the last y, row y + ch is h4 - 1.
    for (std::int64_t y = 1; y <= h4 - ch - 1; ++y) {
        for (std::int64_t x = 1; x <= w4 - cw - 1; ++x) {
            // Two probes on the left side of the ring, a third and two thirds down. This is part
            // of the result and not just a shortcut: a position that fails both reaches neither
            // the list nor the best score.
            if (cell(x - 1, y + ch / 3) == 0 && cell(x - 1, y + (2 * ch) / 3) == 0) {
                continue;
            }
            std::int64_t ringCount = 0, innerCount = 0;
            for (std::int64_t r = y; r < y + ch; ++r) {
                ringCount += cell(x - 1, r) + cell(x + cw, r);
                innerCount += cell(x, r) + cell(x + cw - 1, r);
            }
            for (std::int64_t c = x; c < x + cw; ++c) {
                ringCount += cell(c, y - 1) + cell(c, y + ch);
                innerCount += cell(c, y) + cell(c, y + ch - 1);
            }
            const double ring = static_cast<double>(ringCount) / d;
            if (ring < 0.85) {
                continue;
            }
            const double score = ring - static_cast<double>(innerCount) / d;
            // Taken before the 0.4 limit, so that a rejection can report how close the best
            // outline came.
            best = std::max(best, score);
            if (score <= 0.4) {
                continue;
            }
            if (list.size() == 8 && score <= list[7].score) {
                continue;
            }
            bool dropped = false;
            // Placements within 3 cells of each other both ways count as the same one, and the
            // higher score stays; on a tie the earlier one does. The loop has to end after the
            // erase, which invalidates the iterator, so at most one neighbour is replaced.
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (std::abs(it->x - x) <= 3 && std::abs(it->y - y) <= 3) {
                    if (score <= it->score) {
                        dropped = true;
                    } else {
                        list.erase(it);
                    }
                    break;
                }
            }
            if (dropped) {
                continue;
            }
            // Inserting before the first lower score keeps the list in falling order, with equal
            // scores in scan order.
            auto at = std::find_if(list.begin(), list.end(),
                                   [&](const Entry& e) { return e.score < score; });
            list.insert(at, {score, x, y});
            if (list.size() == 9) {
                list.pop_back();
            }
        }
    }
    Coarse result;
    result.best = best;
    for (const Entry& e : list) {
        // The position is a multiple of 4, but the size is the one asked for, not the rounded cell
        // size.
        result.placements.push_back({4 * e.x, 4 * e.y, size.width, size.height});
    }
    return result;
}

// Moves each side on its own to where pasteboard outside gives way to something else inside. Lines
// are sampled at every second pixel over the middle half of the side, so that a small offset of
// the other sides does not disturb them.
Edges refineEdges(const Pixels& pixels, const Colour& colour, const Rect& placement) {
    const auto [x0, y0, w, h] = placement;
    const std::int64_t rowBegin = y0 + h / 4, rowEnd = y0 + (3 * h) / 4;
    const std::int64_t colBegin = x0 + w / 4, colEnd = x0 + (3 * w) / 4;
    const auto columnFraction = [&](std::int64_t x) {
        // A line outside the image counts as having no pasteboard, so a side flush with the image
        // border cannot score above 0.
        if (x < 0 || x >= pixels.width) {
            return 0.0;
        }
        double n = 0, m = 0;
        for (std::int64_t r = std::max<std::int64_t>(rowBegin, 0);
             r < std::min(rowEnd, pixels.height); r += 2) {
            ++n;
            m += matches(pixels, x, r, colour);
        }
        return n == 0 ? 0.0 : m / n;
    };
    const auto rowFraction = [&](std::int64_t y) {
        if (y < 0 || y >= pixels.height) {
            return 0.0;
        }
        double n = 0, m = 0;
        for (std::int64_t c = std::max<std::int64_t>(colBegin, 0);
             c < std::min(colEnd, pixels.width); c += 2) {
            ++n;
            m += matches(pixels, c, y, colour);
        }
        return n == 0 ? 0.0 : m / n;
    };
    bool found = true;
    // Tries 13 positions and keeps the first of equal scores. One side without a positive score
    // clears `found` for the whole rectangle.
    const auto choose = [&found](std::int64_t from, auto score) {
        std::int64_t chosen = from;
        double chosenScore = score(from);
        for (std::int64_t p = from + 1; p <= from + 12; ++p) {
            if (score(p) > chosenScore) {
                chosen = p;
                chosenScore = score(p);
            }
        }
        found = found && chosenScore > 0;
        return chosen;
    };
    const std::int64_t left =
        choose(x0 - 6, [&](std::int64_t p) { return columnFraction(p - 1) - columnFraction(p); });
    const std::int64_t top =
        choose(y0 - 6, [&](std::int64_t p) { return rowFraction(p - 1) - rowFraction(p); });
    // Right and bottom are the last column and row inside the rectangle, hence the start at -7:
    // with x0 = 40 and w = 100 it tries 133 to 145, centred on 139.
    const std::int64_t right = choose(
        x0 + w - 7, [&](std::int64_t p) { return columnFraction(p + 1) - columnFraction(p); });
    const std::int64_t bottom =
        choose(y0 + h - 7, [&](std::int64_t p) { return rowFraction(p + 1) - rowFraction(p); });
    return Edges{left, top, right, bottom, found};
}

// Returns the pasteboard share of the ring outside first, then that of the rectangle's own border.
// The ring must lie inside the image, otherwise there is no result.
std::optional<std::pair<double, double>> edgeFractions(const Pixels& pixels, const Rect& rect,
                                                       const Colour& colour) {
    const auto [x, y, w, h] = rect;
    if (!(x >= 1 && y >= 1 && x + w < pixels.width && y + h < pixels.height)) {
        return std::nullopt;
    }
    std::int64_t ring = 0, inner = 0;
    for (std::int64_t c = x; c < x + w; ++c) {
        ring += matches(pixels, c, y - 1, colour) + matches(pixels, c, y + h, colour);
        inner += matches(pixels, c, y, colour) + matches(pixels, c, y + h - 1, colour);
    }
    for (std::int64_t r = y; r < y + h; ++r) {
        ring += matches(pixels, x - 1, r, colour) + matches(pixels, x + w, r, colour);
        inner += matches(pixels, x, r, colour) + matches(pixels, x + w - 1, r, colour);
    }
    // Both sums have this many terms, since the border's corners are counted by row and by column.
    const double n = static_cast<double>(2 * w + 2 * h);
    return std::pair{static_cast<double>(ring) / n, static_cast<double>(inner) / n};
}

Search find(const Pixels& pixels, const std::vector<PixelSize>& sizes) {
    Search search;
    const std::vector<Colour> colours = pasteboardCandidates(pixels);
    for (const PixelSize size : sizes) {
        const auto [w, h] = size;
        // Sizes that are too small or leave no room around them are passed over without a
        // rejection.
        if (w < 32 || h < 32 || w + 2 >= pixels.width || h + 2 >= pixels.height ||
            colours.empty()) {
            continue;
        }
        for (const Colour& c : colours) {
            const std::string label =
                "grey " + std::to_string(c.g) + " " + std::to_string(w) + "x" + std::to_string(h);
            const Coarse coarse = coarsePlacements(pixels, c, size);
            if (coarse.placements.empty()) {
                search.rejections.push_back(label + ": no placement (best " + percent(coarse.best) +
                                            "%)");
                continue;
            }
            for (const Rect& p : coarse.placements) {
                const Edges e = refineEdges(pixels, c, p);
                const std::int64_t w2 = e.right - e.left + 1, h2 = e.bottom - e.top + 1;
                const std::string at = std::to_string(e.left) + "," + std::to_string(e.top);
                // Both edges are inclusive, hence the + 1 above. A measured size may differ from
                // the wanted one by 3 pixels each way, and the measured one is returned.
                if (!e.found || std::abs(w - w2) > 3 || std::abs(h - h2) > 3) {
                    search.rejections.push_back(label + ": edges gave " + std::to_string(w2) + "x" +
                                                std::to_string(h2) + " at " + at);
                    continue;
                }
                const Rect rect{e.left, e.top, w2, h2};
                const auto f = edgeFractions(pixels, rect, c);
                // The surround must be nearly all pasteboard while up to half of the border may
                // look like it, as content can contain the same grey.
                if (f && f->first >= 0.9 && f->second <= 0.5) {
                    search.found = std::pair{rect, c};
                    return search;
                }
                // A rectangle whose ring leaves the image is reported as 0.0% for both.
                const auto [ring, inner] = f.value_or(std::pair{0.0, 0.0});
                search.rejections.push_back(label + ": at " + at + " surround " + percent(ring) +
                                            "% pasteboard, own edge " + percent(inner) + "%");
            }
        }
    }
    return search;
}

}  // namespace kelm::reference
