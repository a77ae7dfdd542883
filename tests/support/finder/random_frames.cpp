/*
 * Paints a random viewer-like frame and returns it with the true places and a list of sizes to
 * search for. The painting order matters: compositions come first, a panel may then cover them,
 * and noise goes on last. The draws share the caller's generator, so adding or removing one
 * changes what a seed gives from there on.
 */
#include "random_frames.h"

namespace kelm::test {

namespace {

// Both ends are included. A `high` below `low` is raised to it, since the distribution requires
// low <= high: between(random, 20, 9) gives 20.
std::int64_t between(std::mt19937& random, std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, std::max(low, high))(random);
}

}  // namespace

RandomScene randomScene(std::mt19937& random, std::int64_t maxWidth, std::int64_t maxHeight) {
    // Mostly viewer-sized, sometimes tiny.
    const bool tiny = between(random, 0, 9) == 0;
    const std::int64_t width = tiny ? between(random, 1, 48) : between(random, 64, maxWidth);
    const std::int64_t height = tiny ? between(random, 1, 48) : between(random, 48, maxHeight);
    const std::int64_t grey = between(random, 0, 255);
    const Colour pasteboard{grey + between(random, -1, 1), grey, grey + between(random, -1, 1)};
    RandomScene scene{TestImage(width, height, pasteboard, between(random, 0, 3) * 4), {}, {}};
    TestImage& image = scene.image;

    const std::int64_t count = between(random, 0, 4) == 0 ? 0 : between(random, 1, 4);
    for (std::int64_t i = 0; i < count; ++i) {
        // Later compositions often repeat the first one's size, so places compete.
        const bool repeat = i > 0 && between(random, 0, 1) == 0;
        const std::int64_t w =
            repeat ? scene.compositions[0].width : between(random, 20, width * 3 / (2 + count));
        const std::int64_t h =
            repeat ? scene.compositions[0].height : between(random, 20, height * 3 / 4);
        // The first composition mostly keeps a margin of pasteboard, as in a real viewer.
        const std::int64_t margin = i == 0 && between(random, 0, 3) != 0 ? 2 : -4;
        // For width 100 and w 90, margin 2 gives x from 2 to 8 and margin -4 gives -4 to 14. When
        // w leaves no room, x is the margin itself and the rectangle may run past the frame.
        const Rect rect{between(random, margin, width - w - margin),
                        between(random, margin, height - h - margin), w, h};
        if (between(random, 0, 2) == 0) {
            image.fill(rect,
                       {between(random, 0, 255), between(random, 0, 255), between(random, 0, 255)});
        } else {
            image.paintPhoto(rect, static_cast<std::uint32_t>(random()));
        }
        if (between(random, 0, 2) == 0) {  // a grey patch inside, possibly the pasteboard's
            const Colour patch = between(random, 0, 1) ? pasteboard : Colour{128, 128, 128};
            // Starts at most halfway and spans a third: for w 60 it ends by 50, so it may touch
            // the left or top edge but not the right or bottom.
            image.fill({rect.x + between(random, 0, w / 2), rect.y + between(random, 0, h / 2),
                        w / 3, h / 3},
                       patch);
        }
        scene.compositions.push_back(rect);
        const std::int64_t slack = between(random, 0, 1) ? 2 : 4;
        // A slack of 2 stays within the 3 pixels by which find() lets sizes differ; a slack of 4
        // can go past them.
        scene.sizes.push_back(
            {w + between(random, -slack, slack), h + between(random, -slack, slack)});
    }
    if (between(random, 0, 3) == 0) {  // a panel along one side
        const std::int64_t side = between(random, 10, width / 3);
        image.fill({between(random, 0, 1) ? 0 : width - side, 0, side, height},
                   {between(random, 0, 255), between(random, 0, 255), between(random, 0, 255)});
    }
    if (between(random, 0, 2) == 0) {
        image.addNoise({0, 0, width, height}, static_cast<int>(between(random, 1, 4)),
                       static_cast<std::uint32_t>(random()));
    }
    for (std::int64_t i = between(random, 0, 2); i > 0; --i) {
        // Unrelated sizes, from zero up to the whole frame.
        scene.sizes.push_back({between(random, 0, width), between(random, 0, height)});
    }
    return scene;
}

}  // namespace kelm::test
