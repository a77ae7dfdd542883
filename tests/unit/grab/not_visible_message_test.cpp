/*
 * Pins the exact text notVisibleMessage builds from a source name, the frame size, the scale, the
 * sizes looked for and the rejections.
 */
#include <gtest/gtest.h>

#include "grab/grab.h"

namespace kelm {
namespace {

TEST(NotVisibleMessage, NamesTheFrameScaleAndCandidates) {
    EXPECT_EQ(notVisibleMessage("stream", 3024, 1890, 2, {{3840, 2160}, {1920, 1080}}, {}),
              "The composition is not fully visible in the viewer (stream frame 3024x1890 at "
              "2.0x, looked for 3840x2160, 1920x1080).");
    // A whole scale keeps one decimal, 2 as 2.0x; rejections follow the sizes after a semicolon,
    // and an empty list leaves no semicolon.
    EXPECT_EQ(notVisibleMessage("windows", 10, 20, 1.5, {{7, 8}}, {"a"}),
              "The composition is not fully visible in the viewer (windows frame 10x20 at 1.5x, "
              "looked for 7x8; a).");
}

TEST(NotVisibleMessage, ShowsTheFirstSixRejections) {
    const std::vector<std::string> eight = {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"};
    EXPECT_EQ(notVisibleMessage("screenshot", 1, 1, 1.25, {{1, 1}}, eight),
              "The composition is not fully visible in the viewer (screenshot frame 1x1 at 1.25x, "
              "looked for 1x1; r1; r2; r3; r4; r5; r6).");
}

}  // namespace
}  // namespace kelm
