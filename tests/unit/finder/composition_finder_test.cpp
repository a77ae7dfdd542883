#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "finder/composition_finder.h"
#include "finder/edge_fractions.h"
#include "test_image.h"

namespace kelm {

// Readable failures: GoogleTest finds these by the types' namespace.
void PrintTo(const Rect& r, std::ostream* out) {
    *out << r.width << "x" << r.height << " at " << r.x << "," << r.y;
}
void PrintTo(const Placement& p, std::ostream* out) {
    PrintTo(p.rect, out);
    *out << " grey " << p.colour.g;
}

namespace {

using test::TestImage;
using Texts = std::vector<std::string>;

constexpr Colour kPasteboard{38, 38, 38};
constexpr Colour kPanel{50, 50, 50};
constexpr Colour kToolbar{80, 40, 30};

// Slight noise of a real pasteboard: red one up on about a fifth of the pixels, blue one down
// on about a seventh, in a fixed pattern.
void roughen(TestImage& image, const Rect& area) {
    for (std::int64_t y = area.y; y < area.y + area.height; ++y) {
        for (std::int64_t x = area.x; x < area.x + area.width; ++x) {
            Colour c = image.at(x, y);
            c.r += (x * 7 + y * 13) % 5 == 0;
            c.b -= (x * 11 + y * 3) % 7 == 0;
            image.set(x, y, c);
        }
    }
}

// An 800 x 500 viewer: a grey panel on the left, a slightly noisy pasteboard, and a
// composition of photo content with a mid-grey area and a pasteboard-grey area of its own.
TestImage viewer(const Rect& composition) {
    TestImage image(800, 500, kPasteboard);
    roughen(image, {120, 0, 680, 500});
    image.fill({0, 0, 120, 500}, kPanel);
    image.paintPhoto(composition, 3);
    image.fill({composition.x + 40, composition.y + 30, 120, 60}, {128, 128, 128});
    image.fill({composition.x + 200, composition.y + 100, 80, 50}, kPasteboard);
    return image;
}

struct Search {
    std::optional<Placement> found;
    Texts rejections;
};

Search search(const TestImage& image, std::vector<PixelSize> sizes) {
    CompFinder finder;
    const std::optional<Placement> found = finder.find(image.pixels(), sizes);
    return {found, finder.rejections()};
}

TEST(CompFinder, FindsTheCompositionInAViewerExactly) {
    struct Case {
        const char* name;
        Rect composition;
        PixelSize asked;
    };
    const Case cases[] = {
        {"middle", {203, 121, 400, 225}, {400, 225}},
        {"measured 2 narrower than asked", {203, 121, 398, 225}, {400, 225}},
        {"measured 2 taller than asked", {203, 121, 400, 227}, {400, 225}},
        {"2 pixels below the top, 2 right of the panel", {122, 2, 400, 225}, {400, 225}},
        // The grid's ring needs a whole free cell: 4 pixels to the right and below.
        {"4 pixels from the bottom-right corner", {396, 271, 400, 225}, {400, 225}},
    };
    for (const Case& c : cases) {
        const Search s = search(viewer(c.composition), {c.asked});
        ASSERT_TRUE(s.found.has_value()) << c.name;
        EXPECT_EQ(s.found->rect, c.composition) << c.name;
        EXPECT_EQ(s.found->colour, kPasteboard) << c.name;
        EXPECT_EQ(s.rejections, Texts{}) << c.name;
    }
}

TEST(CompFinder, ExplainsEveryRejectedCandidate) {
    struct Case {
        const char* name;
        TestImage image;
        PixelSize asked;
        Texts rejections;
    };
    TestImage panel = viewer({203, 121, 400, 225});
    panel.fill({120, 0, 83, 261}, kToolbar);  // covers 140 of the 225 rows left of it
    Case cases[] = {
        {"measured 4 narrower",
         viewer({203, 121, 396, 225}),
         {400, 225},
         {"grey 38 400x225: edges gave 396x225 at 203,121",
          "grey 50 400x225: no placement (best 0.0%)",
          "grey 38 400x225: edges gave 396x225 at 203,121",
          "grey 38 400x225: edges gave 396x225 at 203,121"}},
        // 400 + 400 + 225 + 85 of 1250 ring pixels are pasteboard.
        {"a panel over the left side",
         std::move(panel),
         {400, 225},
         {"grey 38 400x225: at 203,121 surround 88.8% pasteboard, own edge 0.0%",
          "grey 50 400x225: no placement (best 0.0%)",
          "grey 38 400x225: at 203,121 surround 88.8% pasteboard, own edge 0.0%",
          "grey 38 400x225: at 203,121 surround 88.8% pasteboard, own edge 0.0%"}},
        // The grid's ring would run through the composition on its right and bottom sides.
        {"2 pixels from the bottom-right corner",
         viewer({398, 273, 400, 225}),
         {400, 225},
         {"grey 38 400x225: no placement (best 0.0%)", "grey 50 400x225: no placement (best 0.0%)",
          "grey 38 400x225: no placement (best 0.0%)",
          "grey 38 400x225: no placement (best 0.0%)"}},
        {"a size that fits the frame but not its grid",
         TestImage(2000, 1200, {40, 40, 40}),
         {1990, 1000},
         {"grey 40 1990x1000: no placement (best 0.0%)"}},
    };
    for (Case& c : cases) {
        const Search s = search(c.image, {c.asked});
        EXPECT_FALSE(s.found.has_value()) << c.name;
        EXPECT_EQ(s.rejections, c.rejections) << c.name;
    }
}

TEST(CompFinder, TriesPlacesBestFirstAndStopsAtTheFirstThatPasses) {
    // Two places of one size. The upper one is framed but for a toolbar over 120 of the 300
    // pixels above it; the lower one has every third pixel of its top and bottom rows
    // pasteboard-grey, so its coarse score is lower and it is tried second.
    TestImage image(800, 500, kPasteboard);
    roughen(image, {0, 0, 800, 500});
    image.paintPhoto({150, 40, 300, 170}, 1);
    image.fill({150, 0, 120, 40}, kToolbar);
    const Rect lower{460, 281, 300, 170};
    image.paintPhoto(lower, 2);
    for (std::int64_t x = lower.x; x < lower.x + lower.width; x += 3) {
        image.set(x, lower.y, kPasteboard);
        image.set(x, lower.y + lower.height - 1, kPasteboard);
    }
    const Search s = search(image, {{300, 170}});
    ASSERT_TRUE(s.found.has_value());
    EXPECT_EQ(s.found->rect, lower);
    EXPECT_EQ(s.rejections,
              Texts{"grey 38 300x170: at 150,40 surround 87.2% pasteboard, own edge 0.0%"});

    // Sizes are tried in the order given: a composition of the first size wins even when one
    // of a later size would score better.
    image.paintPhoto({40, 300, 200, 120}, 3);
    const Search first = search(image, {{300, 170}, {200, 120}});
    ASSERT_TRUE(first.found.has_value());
    EXPECT_EQ(first.found->rect, lower);
    const Search second = search(image, {{200, 120}, {300, 170}});
    ASSERT_TRUE(second.found.has_value());
    EXPECT_EQ(second.found->rect, (Rect{40, 300, 200, 120}));
}

TEST(CompFinder, EqualPlacesGoToTheOneMetFirst) {
    TestImage image(800, 500, kPasteboard);
    image.paintPhoto({462, 61, 300, 170}, 1);
    image.paintPhoto({42, 257, 300, 170}, 2);
    const Search s = search(image, {{300, 170}});
    ASSERT_TRUE(s.found.has_value());
    EXPECT_EQ(s.found->rect, (Rect{462, 61, 300, 170}));
}

TEST(CompFinder, SearchesNothingWithoutSizesOrGreys) {
    const TestImage frame = viewer({203, 121, 400, 225});
    const TestImage red(800, 500, {0, 0, 255});
    struct Case {
        const char* name;
        const TestImage& image;
        std::vector<PixelSize> sizes;
    };
    const Case cases[] = {
        {"no sizes", frame, {}},
        {"sizes below 32 pixels", frame, {{31, 225}, {400, 31}, {0, 0}, {-400, -225}}},
        {"sizes without room for a ring", frame, {{798, 225}, {400, 498}, {900, 600}}},
        {"no near-grey pixel", red, {{400, 225}}},
    };
    for (const Case& c : cases) {
        const Search s = search(c.image, c.sizes);
        EXPECT_FALSE(s.found.has_value()) << c.name;
        EXPECT_EQ(s.rejections, Texts{}) << c.name;
    }
}

TEST(CompFinder, RemembersThePlacementUntilAnotherSearchSucceeds) {
    CompFinder finder;
    EXPECT_EQ(finder.lastRect(), std::nullopt);
    const Rect first{203, 121, 400, 225};
    const TestImage original = viewer(first);
    ASSERT_TRUE(finder.find(original.pixels(), {{{400, 225}}}));
    EXPECT_EQ(finder.lastRect(), first);

    // The same place is taken again at once: a fresh search of this frame would meet the
    // 300 x 170 composition first, since its size comes first.
    TestImage second = viewer(first);
    second.paintPhoto({640, 300, 150, 100}, 5);
    const std::vector<PixelSize> both{{150, 100}, {401, 226}};
    const std::optional<Placement> again = finder.find(second.pixels(), both);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, (Placement{first, kPasteboard}));
    EXPECT_EQ(finder.rejections(), Texts{});
    EXPECT_EQ(CompFinder{}.find(second.pixels(), both)->rect, (Rect{640, 300, 150, 100}));

    // With no size near the remembered one, the remembered place is not even tried.
    EXPECT_EQ(finder.find(second.pixels(), {{{150, 100}}})->rect, (Rect{640, 300, 150, 100}));
    EXPECT_EQ(finder.lastRect(), (Rect{640, 300, 150, 100}));
    ASSERT_TRUE(finder.find(original.pixels(), {{{400, 225}}}));

    // Moved by 20 pixels: the old place fails its test and a full search replaces it.
    const Rect moved{223, 121, 400, 225};
    const std::optional<Placement> found = finder.find(viewer(moved).pixels(), {{{400, 225}}});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->rect, moved);
    EXPECT_EQ(finder.lastRect(), moved);

    // A search that finds nothing keeps the placement and leaves its texts.
    const TestImage empty(800, 500, kPasteboard);
    EXPECT_FALSE(finder.find(empty.pixels(), {{{400, 225}}}));
    EXPECT_EQ(finder.rejections(), Texts{"grey 38 400x225: no placement (best 0.0%)"});
    EXPECT_EQ(finder.lastRect(), moved);

    // Without sizes nothing is tried, not even the remembered place, and old texts go.
    EXPECT_FALSE(finder.find(viewer(moved).pixels(), {}));
    EXPECT_EQ(finder.rejections(), Texts{});
    EXPECT_EQ(finder.lastRect(), moved);
}

TEST(CompFinder, LastHoldsChecksTheRememberedPlaceInARegionImage) {
    const Rect composition{200, 50, 400, 225};
    const TestImage frame = viewer(composition);
    const Pixels whole = frame.pixels();
    // A region capture from (190, 40) of 420 x 245 pixels: the composition at (10, 10).
    const auto region = [&](Point origin, std::int64_t width, std::int64_t height) {
        return Pixels{whole.pointer(origin.x, origin.y), width, height, whole.stride};
    };
    CompFinder finder;
    EXPECT_EQ(finder.lastHolds(region({190, 40}, 420, 245), {190, 40}, {{{400, 225}}}),
              std::nullopt);
    ASSERT_TRUE(finder.find(whole, {{{400, 225}}}));

    struct Case {
        const char* name;
        Point origin;
        std::int64_t width, height;
        std::vector<PixelSize> sizes;
        std::optional<Rect> held;
    };
    const std::int64_t far = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {"around it", {190, 40}, 420, 245, {{400, 225}}, Rect{10, 10, 400, 225}},
        {"a size 3 off", {190, 40}, 420, 245, {{1, 1}, {397, 228}}, Rect{10, 10, 400, 225}},
        {"no size within 3", {190, 40}, 420, 245, {{396, 225}}, std::nullopt},
        {"left edge on column 0", {200, 40}, 410, 245, {{400, 225}}, std::nullopt},
        {"top edge on row 0", {190, 50}, 420, 235, {{400, 225}}, std::nullopt},
        {"right edge on the last column", {190, 40}, 410, 245, {{400, 225}}, std::nullopt},
        {"bottom edge on the last row", {190, 40}, 420, 235, {{400, 225}}, std::nullopt},
        {"origin beyond the integers", {far, far}, 420, 245, {{400, 225}}, std::nullopt},
        {"sizes at the ends of the integers",
         {190, 40},
         420,
         245,
         {{far, far}, {std::numeric_limits<std::int64_t>::max(), 225}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        const Point origin = c.origin.x == far ? Point{190, 40} : c.origin;
        EXPECT_EQ(finder.lastHolds(region(origin, c.width, c.height), c.origin, c.sizes), c.held)
            << c.name;
        EXPECT_EQ(finder.lastRect(), composition) << c.name;
    }

    // Moved 2 pixels to the right: the ring's right column runs through the composition.
    const TestImage movedFrame = viewer({202, 50, 400, 225});
    const Pixels moved{movedFrame.pixels().pointer(190, 40), 420, 245, whole.stride};
    EXPECT_EQ(edgeFractions(moved, {10, 10, 400, 225}, kPasteboard)->ring,
              (2 * 400 + 225) / 1250.0);
    EXPECT_EQ(finder.lastHolds(moved, {190, 40}, {{{400, 225}}}), std::nullopt);
    EXPECT_EQ(finder.lastRect(), composition);
}

// A composition whose own top row is pasteboard grey, one whose left column is, and one with
// every third pixel of its top row grey.
TestImage greyTopRow(const Rect& composition) {
    TestImage image = viewer(composition);
    image.fill({composition.x, composition.y, composition.width, 1}, kPasteboard);
    return image;
}

TestImage greyLeftColumn(const Rect& composition) {
    TestImage image = viewer(composition);
    image.fill({composition.x, composition.y, 1, composition.height}, kPasteboard);
    return image;
}

TestImage greyThirdOfTopRow(const Rect& composition) {
    TestImage image = viewer(composition);
    for (std::int64_t x = composition.x; x < composition.x + composition.width; x += 3) {
        image.set(x, composition.y, kPasteboard);
    }
    return image;
}

// A composition found at one place, then shown changed: every search answers the rectangle it
// now has, or nothing, and the remembered placement holds only where that answer is the
// remembered rectangle itself. The exact test alone tolerates pasteboard grey in the
// composition's own border, so it cannot tell a composition that shrank from one with a grey
// edge, and a rectangle of pasteboard around a smaller composition has that border; the edges
// measured afresh tell them apart.
TEST(CompFinder, AChangedCompositionIsFoundAtItsNewSizeOrNotAtAll) {
    const std::vector<PixelSize> sizes{{400, 225}};
    using Painter = TestImage (*)(const Rect&);
    struct Case {
        const char* name;
        Rect now;
        std::optional<Rect> found;
        Painter paintBefore = viewer;
        Painter paintNow = viewer;
    };
    const Rect before{203, 122, 400, 225};
    const Case cases[] = {
        {"unchanged", before, before},
        {"50 narrower at the same top-left", {203, 122, 350, 225}, std::nullopt},
        {"30 narrower at the same top-right", {233, 122, 370, 225}, std::nullopt},
        {"1 narrower", {203, 122, 399, 225}, Rect{203, 122, 399, 225}},
        {"3 narrower", {203, 122, 397, 225}, Rect{203, 122, 397, 225}},
        {"4 narrower", {203, 122, 396, 225}, std::nullopt},
        {"1 shorter", {203, 122, 400, 224}, Rect{203, 122, 400, 224}},
        {"40 shorter", {203, 122, 400, 185}, std::nullopt},
        {"shrunk 2 from the left", {205, 122, 398, 225}, Rect{205, 122, 398, 225}},
        {"shrunk 2 from the top", {203, 124, 400, 223}, Rect{203, 124, 400, 223}},
        {"shrunk 1 on every side", {204, 123, 398, 223}, Rect{204, 123, 398, 223}},
        {"1 wider", {203, 122, 401, 225}, Rect{203, 122, 401, 225}},
        {"grown 1 to the left", {202, 122, 401, 225}, Rect{202, 122, 401, 225}},
        {"1 taller", {203, 122, 400, 226}, Rect{203, 122, 400, 226}},
        {"moved 1 right", {204, 122, 400, 225}, Rect{204, 122, 400, 225}},
        {"moved 1 left", {202, 122, 400, 225}, Rect{202, 122, 400, 225}},
        {"moved 1 up", {203, 121, 400, 225}, Rect{203, 121, 400, 225}},
        {"moved 1 down", {203, 123, 400, 225}, Rect{203, 123, 400, 225}},
        // The search takes a grey row or column of the composition's own for pasteboard, and
        // finds the rectangle inside it.
        {"a grey top row all along", before, Rect{203, 123, 400, 224}, greyTopRow, greyTopRow},
        {"a grey left column all along", before, Rect{204, 122, 399, 225}, greyLeftColumn,
         greyLeftColumn},
        {"a grey top row that appeared", before, Rect{203, 123, 400, 224}, viewer, greyTopRow},
        {"a third of the top row turned grey", before, before, viewer, greyThirdOfTopRow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompFinder finder;
        const std::optional<Placement> remembered =
            finder.find(c.paintBefore(before).pixels(), sizes);
        ASSERT_TRUE(remembered.has_value());
        const TestImage now = c.paintNow(c.now);

        const std::optional<Placement> fresh = CompFinder{}.find(now.pixels(), sizes);
        EXPECT_EQ(fresh ? std::optional(fresh->rect) : std::nullopt, c.found);

        const test::RegionView region = test::regionAround(now, remembered->rect);
        const std::optional<Rect> held = finder.lastHolds(region.pixels, region.origin, sizes);
        const std::optional<Rect> heldOnScreen =
            held ? std::optional(Rect{held->x + region.origin.x, held->y + region.origin.y,
                                      held->width, held->height})
                 : std::nullopt;
        EXPECT_EQ(heldOnScreen, c.found == remembered->rect ? c.found : std::nullopt);
        // The search's own reuse of the remembered placement obeys the same rule.
        EXPECT_EQ(finder.find(now.pixels(), sizes), fresh);
    }
}

}  // namespace
}  // namespace kelm
