/*
 * Checks the capture path that asks the window server for an image of one process's windows, and
 * the step that turns such an image into a bitmap frame. The first group scripts displays, modes,
 * windows and an image function, then examines both the returned frame and the request that
 * reached the image function. An empty result means this path has nothing to offer, while a thrown
 * GrabFailure names a reason. The second group calls bitmapFrame directly on tiny hand-made images
 * to see when bytes are shared, redrawn or rejected.
 */
#include "capture/window_server_frame.h"

#include <gtest/gtest.h>

#include "capture_fixtures.h"
#include "icc_profiles.h"

namespace kelm::test {
namespace {

using platform::Image;
using platform::ImageRef;
using platform::WindowInfo;

class WindowServerFrameTest : public ::testing::Test {
  protected:
    // The host's main window on a 1512 x 982 point display at scale 2, which lies to the right
    // of another display, so global points and display coordinates differ.
    void SetUp() override {
        platform_.setDisplays({{1, {0, 0, 1440, 900}}, {kMainDisplay + 1, display_}});
        platform_.setDisplayMode(kMainDisplay + 1, platform::DisplayMode{1512, 3024});
        platform_.setWindowList(std::vector{windowInfo(kPid, 7, {1600, 50, 1200, 800})});
        platform_.setWindowListImage(imagesAtScale(2));
    }

    // The region is given in pixels of the chosen display, while image requests are in global
    // points. Without a region the whole display is captured.
    std::optional<WindowServerFrame> capture(std::optional<Rect> around = std::nullopt) {
        return windowServerFrame(platform_, platform_.windowListImageFunction(), kPid, around);
    }

    GrabFailure failure() {
        return grabFailureOf([&] { capture(); });
    }

    const PointRect display_{1440, 0, 1512, 982};
    scripted::ScriptedPlatform platform_;
};

TEST_F(WindowServerFrameTest, WholeDisplayAtItsPixelDensity) {
    const auto frame = capture();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->scale, 2.0);
    EXPECT_EQ(frame->origin, (Point{0, 0}));
    const auto* bitmap = frame->frame.asBitmap();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 3024);
    EXPECT_EQ(bitmap->height, 1964);
    const auto requests = platform_.imageRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The request keeps the display's global origin of x = 1440, though the frame's own origin is
    // 0, 0.
    EXPECT_EQ(requests[0].rect, display_);
    EXPECT_EQ(requests[0].option, platform::kWindowImageBestResolution);
}

TEST_F(WindowServerFrameTest, RegionAroundARememberedRectangle) {
    const auto frame = capture(Rect{100, 60, 400, 300});
    ASSERT_TRUE(frame);
    // A margin of 8 pixels goes on each side: 100 - 8 = 92, 60 - 8 = 52, 400 + 16 = 416 and 300 +
    // 16 = 316. Halved for scale 2, that is 46, 26, 208 x 158 points, and the display's 1440 is
    // added to x.
    EXPECT_EQ(frame->origin, (Point{92, 52}));
    EXPECT_EQ(frame->frame.asBitmap()->width, 416);
    EXPECT_EQ(frame->frame.asBitmap()->height, 316);
    EXPECT_EQ(platform_.imageRequests().back().rect, (PointRect{1440 + 46, 26, 208, 158}));
}

TEST_F(WindowServerFrameTest, RegionIsClippedToTheDisplay) {
    // Touching the top-left corner: the margin is cut at 0.
    auto frame = capture(Rect{0, 2, 100, 100});
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->origin, (Point{0, 0}));
    // The far edges keep their margin: (100 + 8) / 2 = 54 and (2 + 100 + 8) / 2 = 55 points.
    EXPECT_EQ(platform_.imageRequests().back().rect, (PointRect{1440, 0, 54, 55}));

    // Touching the bottom-right corner: the margin is cut at the display's size.
    frame = capture(Rect{2924, 1864, 100, 100});
    ASSERT_TRUE(frame);
    // The near edges keep theirs, 2924 - 8 = 2916 and 1864 - 8 = 1856, while the far ones stop at
    // 3024 and 1964 pixels. In points the region starts at 1458, 928 and runs to the display's
    // corner.
    EXPECT_EQ(frame->origin, (Point{2916, 1856}));
    EXPECT_EQ(platform_.imageRequests().back().rect,
              (PointRect{1440 + 1458, 928, 1512 - 1458, 982 - 928}));

    // Wholly outside the display: nothing to capture.
    EXPECT_FALSE(capture(Rect{4000, 100, 50, 50}));
}

TEST_F(WindowServerFrameTest, RegionNeedsAWholeScaleAndAnImageOfTheExactSize) {
    platform_.setDisplayMode(kMainDisplay + 1, platform::DisplayMode{1512, 2268});  // 1.5
    EXPECT_FALSE(capture(Rect{100, 60, 400, 300}));
    EXPECT_TRUE(platform_.imageRequests().empty()) << "no image is made for a fractional scale";
    // The fractional scale rules out regions only; a whole display is still captured and reports
    // the scale of its mode.
    const auto whole = capture();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->scale, 1.5);

    platform_.setDisplayMode(kMainDisplay + 1, platform::DisplayMode{1512, 3024});
    // The region's 208 x 158 points now come back as that many pixels where 416 x 316 are needed,
    // so its pixel origin would no longer match the image.
    platform_.setWindowListImage(imagesAtScale(1));  // half the expected size
    EXPECT_FALSE(capture(Rect{100, 60, 400, 300}));
    EXPECT_TRUE(capture()) << "a whole display takes the image as it comes";
}

TEST_F(WindowServerFrameTest, EveryWindowOfTheProcessIsImagedButOnlyNormalWideOnesDecide) {
    // Windows 7 and 8 both cover 960000 square points, so the earlier one decides and the
    // right-hand display is captured. Choosing 8, at 20, 20, would have given display 1.
    platform_.setWindowList(std::vector<WindowInfo>{
        windowInfo(kPid, 3, {0, 0, 300, 300}, 8),                         // palette, on display 1
        windowInfo(kPid + 1, 4, {1600, 50, 1200, 800}),                   // another process
        WindowInfo{kPid, std::nullopt, PointRect{0, 0, 900, 900}, 0},     // no number
        WindowInfo{kPid, 5, std::nullopt, 0},                             // no bounds
        windowInfo(kPid, 6, {10, 10, 200, 900}),                          // too narrow
        windowInfo(kPid, 7, {1600, 50, 1200, 800}),                       // main, on the right
        WindowInfo{kPid, 8, PointRect{20, 20, 1200, 800}, std::nullopt},  // equal area, later
    });
    const auto frame = capture();
    ASSERT_TRUE(frame);
    const auto requests = platform_.imageRequests();
    // The palette and the narrow window cannot be the main window but still belong in the picture.
    // The entries without a number or without bounds are left out, and the list order is kept.
    EXPECT_EQ(requests.back().windows, (std::vector<platform::WindowId>{3, 6, 7, 8}));
    EXPECT_EQ(requests.back().rect, display_);
}

// The steps build on each other: each restores what the one before it broke, so that only the
// newly scripted condition can explain the result.
TEST_F(WindowServerFrameTest, FailuresAndNothing) {
    EXPECT_FALSE(windowServerFrame(platform_, {}, kPid, std::nullopt)) << "no image function";

    // A list that cannot be had says nothing about the process, so the result is empty. An empty
    // list, next, does say that it has no window, and that is a failure.
    platform_.setWindowList(std::nullopt);
    EXPECT_FALSE(capture()) << "no window list";

    platform_.setWindowList(std::vector<WindowInfo>{});
    EXPECT_EQ(failure(), GrabFailure::notRunning()) << "no window at all";
    platform_.setWindowList(std::vector{windowInfo(kPid, 3, {0, 0, 900, 900}, 3),
                                        windowInfo(kPid, 4, {0, 0, 200, 900})});
    EXPECT_EQ(failure(), GrabFailure::notRunning()) << "only a palette and a narrow window";

    platform_.setWindowList(std::vector{windowInfo(kPid, 7, {1600, 50, 1200, 800})});
    platform_.failDisplaysWithRect(true);
    EXPECT_EQ(failure(), GrabFailure::notRunning()) << "display query fails";
    platform_.failDisplaysWithRect(false);
    platform_.setDisplays({});
    EXPECT_EQ(failure(), GrabFailure::notRunning()) << "no display meets the window";

    platform_.setDisplays({{kMainDisplay, display_}});
    // A width of 0 leaves no pixels to build a frame from, which gives an empty result, not an
    // exception.
    platform_.setWindowListImage([](const PointRect&, const std::vector<platform::WindowId>&,
                                    std::uint32_t) { return bgraImage(0, 10); });
    EXPECT_FALSE(capture()) << "empty image";

    // The empty image is still scripted and would give an empty result on its own; with permission
    // withdrawn the call throws instead.
    platform_.setPermission(false, false);
    EXPECT_EQ(failure(), GrabFailure::permission());
    // A window server that stopped answering refused nothing.
    platform_.setServiceLost(
        platform::PlatformError(platform::kPlatformErrorDomain, platform::kNotAnswering, "silent"));
    EXPECT_EQ(failure(), GrabFailure::timeout("The screen capture"));
    EXPECT_EQ(grabFailureOf([&] {
                  capture(Rect{200, 120, 640, 360});
              }),
              GrabFailure::timeout("The screen capture"))
        << "a region";
}

// Window-server images in various layouts, all 2 x 1 pixels.
ImageRef imageWith(std::int64_t bitsPerPixel, std::uint32_t bitmapInfo,
                   std::vector<std::uint8_t> bytes, platform::ColourSpaceRef space) {
    auto image = std::make_shared<Image>();
    image->width = 2;
    image->height = 1;
    image->bitsPerPixel = bitsPerPixel;
    image->bitsPerComponent = 8;
    // With a single row, the row length is the whole byte count, so a caller can pad a row simply
    // by passing more bytes. The size is read here, before the bytes are moved away below.
    image->bytesPerRow = static_cast<std::int64_t>(bytes.size());
    image->bitmapInfo = bitmapInfo;
    image->colourSpace = std::move(space);
    image->bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    return image;
}

TEST(BitmapFrame, BGRXBytesAreUsedAsTheyAreWithTheirOwnSpace) {
    const auto space = platform::ColourSpace::fromICC(sRGBProfile());
    const ImageRef image =
        imageWith(32, platform::kBitmapInfoBGRX, {1, 2, 3, 0, 4, 5, 6, 0}, space);
    const auto frame = bitmapFrame(*image);
    ASSERT_TRUE(frame);
    // Compares the pointers, not the contents: the frame shares the image's buffer.
    EXPECT_EQ(frame->asBitmap()->data, image->bytes) << "no copy of the bytes";
    EXPECT_EQ(frame->asBitmap()->space, space);
    EXPECT_EQ(frame->asBitmap()->stride, 8);

    // Without a space of its own the frame is sRGB.
    auto noSpace = std::make_shared<Image>(*image);
    // The copied Image has its own colour space field, so clearing it leaves the original image as
    // it was.
    noSpace->colourSpace = nullptr;
    EXPECT_TRUE(bitmapFrame(*noSpace)->asBitmap()->space->isSRGB());
}

// Two grey pixels, black and white, in a grey space.
ImageRef greyImage() {
    // At 8 bits per pixel the two bytes are the complete row.
    auto image = std::make_shared<Image>(*imageWith(8, 0, {0, 255}, nullptr));
    image->colourSpace = platform::ColourSpace::fromICC(linearGreyProfile());
    return image;
}

TEST(BitmapFrame, OtherLayoutsAreRedrawnIntoSRGB) {
    using platform::AlphaInfo;
    const auto none = static_cast<std::uint32_t>(AlphaInfo::none);
    const auto skipFirst = static_cast<std::uint32_t>(AlphaInfo::noneSkipFirst);
    struct Case {
        const char* name;
        ImageRef image;
    };
    // Each layout differs from 32-bit little-endian BGRX in one respect: pixel size, byte order or
    // colour space. The 24-bit row holds 6 bytes of pixels and 2 of padding.
    const Case cases[] = {
        {"24 bits per pixel", imageWith(24, none, {30, 20, 10, 60, 50, 40, 0, 0}, nullptr)},
        {"big-endian", imageWith(32, skipFirst | platform::kByteOrder32Big,
                                 {0, 30, 20, 10, 0, 60, 50, 40}, nullptr)},
        {"non-RGB space", greyImage()},
    };
    for (const Case& c : cases) {
        const auto frame = bitmapFrame(*c.image);
        ASSERT_TRUE(frame) << c.name;
        const auto* bitmap = frame->asBitmap();
        // Redrawing must fill a new buffer, whose rows are 2 pixels x 4 bytes = 8 bytes whatever
        // the source row was.
        EXPECT_NE(bitmap->data, c.image->bytes) << c.name;
        EXPECT_EQ(bitmap->stride, 8) << c.name;
        EXPECT_TRUE(bitmap->space->isSRGB()) << c.name;
    }
    // The frame is kept in a variable because the reference taken from it below is valid only
    // while the frame holds its data.
    const auto rgbFrame = bitmapFrame(*cases[0].image);
    const auto& rgb = *rgbFrame->asBitmap()->data;
    // Red, green, blue 30, 20, 10 comes out as blue, green, red 10, 20, 30. The fourth byte
    // carries no colour and is not compared.
    EXPECT_EQ(std::vector<std::uint8_t>(rgb.begin(), rgb.begin() + 3),
              (std::vector<std::uint8_t>{10, 20, 30}));
    const auto greyFrame = bitmapFrame(*cases[2].image);
    const auto& grey = *greyFrame->asBitmap()->data;
    EXPECT_EQ(std::vector<std::uint8_t>(grey.begin(), grey.begin() + 3),
              (std::vector<std::uint8_t>{0, 0, 0}));
    // Black and white are the ends of the range, so converting from linear grey to sRGB leaves
    // them at 0 and 255. A middle grey would change.
    EXPECT_EQ(std::vector<std::uint8_t>(grey.begin() + 4, grey.begin() + 7),
              (std::vector<std::uint8_t>{255, 255, 255}));
    const auto bigFrame = bitmapFrame(*cases[1].image);
    const auto& big = *bigFrame->asBitmap()->data;
    // The second pixel starts at byte 4: 0, 60, 50, 40 is stored with the unused byte first and
    // comes out reversed as 40, 50, 60.
    EXPECT_EQ(std::vector<std::uint8_t>(big.begin() + 4, big.begin() + 7),
              (std::vector<std::uint8_t>{40, 50, 60}));
}

TEST(BitmapFrame, BytesTooShortForTheLayoutGiveNothing) {
    auto image = std::make_shared<Image>(
        *imageWith(32, platform::kBitmapInfoBGRX, {1, 2, 3, 0, 4, 5, 6, 0}, nullptr));
    // Three rows of 8 bytes need 24, but the buffer holds 8. The declared height must be checked
    // against the real size, or reading would run past the end.
    image->height = 3;
    EXPECT_FALSE(bitmapFrame(*image));
}

}  // namespace
}  // namespace kelm::test
