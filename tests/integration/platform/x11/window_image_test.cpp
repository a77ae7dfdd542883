// Window-list images of the X11 backend: real per-window captures, regions, layouts, colour.

#include <algorithm>
#include <cstring>

#include "icc_profiles.h"
#include "platform/x11/one_shot_capture.h"
#include "platform/x11/windows/window_list.h"
#include "x11_fixture.h"
#include "x_client.h"

namespace kelm::x11test {
namespace {

using platform::Image;
using platform::ImageRef;

class WindowImageTest : public X11Test {
  protected:
    // A screenshot of one application on the first display, at the display's size unless
    // told otherwise.
    platform::SampleBufferRef screenshotOf(pid_t pid, std::optional<Area> size = std::nullopt) {
        platform::ContentFilter filter;
        platform_->getShareableContent(true, true, [&](auto result) {
            filter.display = std::get<platform::ShareableContent>(result).displays.at(0);
        });
        filter.includedApplications = {{static_cast<platform::ProcessId>(pid), {}}};
        platform::StreamConfiguration configuration;
        configuration.width = size ? size->width : filter.display.width;
        configuration.height = size ? size->height : filter.display.height;
        std::optional<platform::Result<platform::SampleBufferRef>> answer;
        platform_->captureScreenshot(filter, configuration, [&](auto r) { answer = std::move(r); });
        EXPECT_TRUE(answer && std::holds_alternative<platform::SampleBufferRef>(*answer));
        return answer && std::holds_alternative<platform::SampleBufferRef>(*answer)
                   ? std::get<platform::SampleBufferRef>(*answer)
                   : nullptr;
    }

    ImageRef imageOf(const Area& area, const std::vector<platform::WindowId>& ids) {
        return platform_->windowListImageFunction()(rectangle(area), ids,
                                                    platform::kWindowImageBestResolution);
    }
};

TEST_F(WindowImageTest, AWindowOfAnotherProcessOnTopDoesNotShow) {
    startServer();
    auto viewer = startViewer({0, 0, 1000, 700}, {200, 150, 480, 320});
    // A second application covering most of the composition, above the viewer.
    auto other = startViewer({300, 200, 500, 400}, {10, 10, 100, 100});
    const auto palette = viewer->openPalette({20, 20, 120, 200});

    const auto image = imageOf({0, 0, 1280, 800}, idsOf(viewer->pid()));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 1280);
    ASSERT_EQ(image->height, 800);
    EXPECT_EQ(image->bitmapInfo, platform::kBitmapInfoBGRX);
    EXPECT_EQ(image->bitsPerPixel, 32);
    EXPECT_EQ(image->bitsPerComponent, 8);
    EXPECT_FALSE(image->channelMasks);
    EXPECT_TRUE(image->colourSpace->isSRGB());
    auto pixel = [&](auto x, auto y) { return imagePixel(*image, x, y); };
    EXPECT_EQ(patternMismatches(pixel, {200, 150, 480, 320}), 0);
    EXPECT_EQ(pixel(900, 650), sample::kPasteboard);
    EXPECT_EQ(pixel(50, 50), sample::kPaletteColour);     // the viewer's own palette shows
    EXPECT_EQ(pixel(1100, 750), (sample::Rgb{0, 0, 0}));  // nothing listed there
    (void)palette;
    (void)other;
}

// Without shared memory every image crosses the socket whole, and frames are converted from
// it instead of being drawn into by the server.
TEST_F(WindowImageTest, WithoutSharedMemoryImagesAndFramesShowTheSameWindows) {
    startServer({}, {"-extension", "MIT-SHM"});
    auto viewer = startViewer({0, 0, 1000, 700}, {200, 150, 480, 320});
    const auto image = imageOf({0, 0, 1280, 800}, idsOf(viewer->pid()));
    ASSERT_TRUE(image);
    EXPECT_EQ(patternMismatches([&](auto x, auto y) { return imagePixel(*image, x, y); },
                                {200, 150, 480, 320}),
              0);
    EXPECT_EQ(imagePixel(*image, 1100, 750), (sample::Rgb{0, 0, 0}));

    const auto sample = screenshotOf(viewer->pid());
    ASSERT_TRUE(sample && sample->imageBuffer);
    const auto& frame = sample->imageBuffer;
    auto pixel = [&](auto x, auto y) {
        return bgraAt(frame->baseAddress(), frame->bytesPerRow(), x, y);
    };
    EXPECT_EQ(patternMismatches(pixel, {200, 150, 480, 320}), 0);
    EXPECT_EQ(pixel(1100, 750), (sample::Rgb{0, 0, 0}));
}

// Rows of `part`, an image of `region`, that differ from the same area of `whole`.
std::int64_t rowsDiffering(const Image& part, const Image& whole, const Area& region) {
    std::int64_t differing = 0;
    for (int y = 0; y < region.height; ++y) {
        differing +=
            !std::equal(part.bytes->data() + y * part.bytesPerRow,
                        part.bytes->data() + y * part.bytesPerRow + 4 * region.width,
                        whole.bytes->data() + (region.y + y) * whole.bytesPerRow + 4 * region.x,
                        [](std::uint8_t a, std::uint8_t b) { return a == b; });
    }
    return differing;
}

TEST_F(WindowImageTest, ARegionMatchesTheSameAreaOfTheWholeImage) {
    startServer();
    auto viewer = startViewer({40, 30, 1100, 700}, {150, 120, 640, 400});
    viewer->openSmall({900, 550, 160, 120});
    const auto ids = idsOf(viewer->pid());
    const auto whole = imageOf({0, 0, 1280, 800}, ids);
    const Area region{177, 141, 733, 517};  // odd edges, crossing the small window
    const auto part = imageOf(region, ids);
    ASSERT_TRUE(whole && part);
    ASSERT_EQ(part->width, region.width);
    ASSERT_EQ(part->height, region.height);
    EXPECT_EQ(rowsDiffering(*part, *whole, region), 0);
}

// A large screen's images come through fewer, larger bands, kept from image to image: a
// region's bands are outgrown by the whole screen's, which then serve the region again with
// rows of another length.
TEST_F(WindowImageTest, ALargeScreensWholeImageAndRegionsAgreeImageAfterImage) {
    startServer({4096, 2304, 24, {}});
    const Area composition{300, 200, 2800, 1600};
    auto viewer = startViewer({0, 0, 3900, 2200}, composition);
    const auto ids = idsOf(viewer->pid());
    const Area region{271, 173, 2863, 1657};  // odd edges around the composition
    const auto part = imageOf(region, ids);
    const auto whole = imageOf({0, 0, 4096, 2304}, ids);
    const auto partAgain = imageOf(region, ids);
    ASSERT_TRUE(whole && part && partAgain);
    auto pixel = [&](auto x, auto y) { return imagePixel(*whole, x, y); };
    EXPECT_EQ(patternMismatches(pixel, composition), 0);
    EXPECT_EQ(pixel(4050, 2280), (sample::Rgb{0, 0, 0}));  // nothing listed there
    for (const auto& image : {part, partAgain}) {
        ASSERT_EQ(image->width, region.width);
        ASSERT_EQ(image->height, region.height);
        EXPECT_EQ(rowsDiffering(*image, *whole, region), 0);
    }
}

// Once the session keeps memory shared with the server, images are read where the server
// composed them; one asked for while another holds that memory comes through the bands. All of
// them hold the pixels the bands gave before, with shared memory and without.
TEST_F(WindowImageTest, ImagesReadWhereTheServerWroteThemEqualThoseCopiedFromBands) {
    for (const bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "shared memory" : "no shared memory");
        startServer({}, shm ? std::vector<std::string>{}
                            : std::vector<std::string>{"-extension", "MIT-SHM"});
        auto viewer = startViewer({40, 30, 1100, 700}, {150, 120, 640, 400});
        viewer->openSmall({900, 550, 160, 120});
        const auto session = platform::x11::OneShotCapture::open(server_->display());
        ASSERT_TRUE(session);
        const auto listed = platform::x11::listWindows(session->connection(), true);
        std::vector<const platform::x11::TopLevel*> bottomToTop;
        for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
            if (it->pid == viewer->pid()) {
                bottomToTop.push_back(&*it);
            }
        }
        ASSERT_EQ(bottomToTop.size(), 2u);
        const platform::x11::PixelArea whole{0, 0, 1280, 800};
        const platform::x11::PixelArea region{177, 141, 733, 517};  // odd edges
        const auto bandedWhole = session->image(whole, bottomToTop);
        const auto bandedRegion = session->image(region, bottomToTop);
        ASSERT_TRUE(bandedWhole && bandedRegion);

        session->prepareImageMemory();
        auto direct = session->image(region, bottomToTop);
        const auto whileHeld = session->image(region, bottomToTop);
        ASSERT_TRUE(direct && whileHeld);
        EXPECT_NE(direct->bytes->data(), whileHeld->bytes->data());
        for (const auto& image : {direct, whileHeld}) {
            ASSERT_EQ(image->bytesPerRow, bandedRegion->bytesPerRow);
            ASSERT_EQ(image->height, bandedRegion->height);
            EXPECT_EQ(rowsDiffering(*image, *bandedWhole,
                                    {region.x, region.y, region.width, region.height}),
                      0);
        }
        // Let go, the memory serves the next image, of another size too.
        const std::uint8_t* kept = direct->bytes->data();
        direct = nullptr;
        const auto again = session->image(whole, bottomToTop);
        ASSERT_TRUE(again);
        if (shm) {
            EXPECT_EQ(again->bytes->data(), kept);
        }
        EXPECT_EQ(rowsDiffering(*again, *bandedWhole, {0, 0, whole.width, whole.height}), 0);
    }
}

TEST_F(WindowImageTest, FollowsTheCompositionAndTheWindowWhenTheyMove) {
    startServer();
    auto viewer = startViewer({0, 0, 800, 600}, {100, 100, 300, 200});
    viewer->moveComposition({250, 180, 320, 240});
    viewer->moveWindow(200, 100);
    const auto image = imageOf({0, 0, 1280, 800}, idsOf(viewer->pid()));
    ASSERT_TRUE(image);
    EXPECT_EQ(patternMismatches([&](auto x, auto y) { return imagePixel(*image, x, y); },
                                {450, 280, 320, 240}),
              0);
}

// A capture lists the windows and then asks for their image: what moved in between is drawn
// where it is now.
TEST_F(WindowImageTest, WindowsThatMovedSinceTheyWereListedShowWhereTheyAreNow) {
    startServer();
    auto viewer = startViewer({0, 0, 800, 600}, {100, 100, 300, 200});
    const auto ids = idsOf(viewer->pid());
    viewer->moveWindow(200, 100);
    const auto image = imageOf({0, 0, 1280, 800}, ids);
    ASSERT_TRUE(image);
    EXPECT_EQ(patternMismatches([&](auto x, auto y) { return imagePixel(*image, x, y); },
                                {300, 200, 300, 200}),
              0);
    EXPECT_EQ(imagePixel(*image, 50, 50), (sample::Rgb{0, 0, 0}));
}

TEST_F(WindowImageTest, DeepAndShallowScreensGiveLayoutsThatNeedRedrawingAndBgraFrames) {
    struct Case {
        int depth;
        std::int64_t bitsPerPixel;
        std::int64_t bitsPerComponent;
        std::uint32_t byteOrder;
        platform::ChannelMasks masks;
        std::uint32_t pasteboardWord;    // 35, 35, 35 in the screen's own pixel
        sample::Rgb pasteboardInFrames;  // and back in 8 bits per channel
    };
    const Case cases[] = {
        // 5-6-5: 35 >> 3 = 4 and 35 >> 2 = 8, widened again by repeating the high bits.
        {16,
         16,
         6,
         platform::kByteOrder16Little,
         {0xf800, 0x07e0, 0x001f},
         (4u << 11) | (8u << 5) | 4u,
         {33, 32, 33}},
        // 10-10-10: 35 widens to 140 and comes back exactly.
        {30,
         32,
         10,
         platform::kByteOrder32Little,
         {0x3ff00000, 0xffc00, 0x3ff},
         (140u << 20) | (140u << 10) | 140u,
         {35, 35, 35}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        startServer({.width = 800, .height = 600, .depth = c.depth, .monitors = {}});
        auto viewer = startViewer({0, 0, 640, 480}, {100, 100, 200, 150});
        const auto image = imageOf({0, 0, 800, 600}, idsOf(viewer->pid()));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(image->bitsPerComponent, c.bitsPerComponent);
        EXPECT_EQ(image->byteOrder(), c.byteOrder);
        EXPECT_EQ(image->channelMasks, c.masks);
        const std::uint8_t* at = image->bytes->data() + 20 * image->bytesPerRow;
        std::uint32_t word = 0;
        std::memcpy(&word, at + 20 * c.bitsPerPixel / 8,
                    static_cast<std::size_t>(c.bitsPerPixel / 8));
        EXPECT_EQ(word, c.pasteboardWord);

        const auto sample = screenshotOf(viewer->pid());
        ASSERT_TRUE(sample && sample->imageBuffer);
        const auto& buffer = *sample->imageBuffer;
        EXPECT_EQ(bgraAt(buffer.baseAddress(), buffer.bytesPerRow(), 20, 20), c.pasteboardInFrames);
        viewer.reset();
        server_.reset();
    }
}

TEST_F(WindowImageTest, CarriesTheRootWindowsColourProfile) {
    startServer();
    auto viewer = startViewer({0, 0, 400, 300}, {50, 50, 100, 100});
    // An ICC header is enough for the backend: it passes the bytes on as they are.
    std::vector<std::uint8_t> profile(128, 0);
    profile[16] = 'R';
    profile[17] = 'G';
    profile[18] = 'B';
    profile[19] = ' ';
    profile[36] = 'a';
    profile[37] = 'c';
    profile[38] = 's';
    profile[39] = 'p';
    XClient(server_->display()).setRootIccProfile(profile);

    const auto image = imageOf({0, 0, 400, 300}, idsOf(viewer->pid()));
    ASSERT_TRUE(image && image->colourSpace);
    EXPECT_FALSE(image->colourSpace->isSRGB());
    EXPECT_EQ(image->colourSpace->iccProfile(), profile);
    EXPECT_EQ(image->colourSpace->model(), platform::ColourSpace::Model::rgb);
}

TEST_F(WindowImageTest, NothingForAnEmptyRectangleOrNoWindows) {
    startServer();
    auto viewer = startViewer({0, 0, 400, 300}, {50, 50, 100, 100});
    EXPECT_FALSE(imageOf({10, 10, 0, 50}, idsOf(viewer->pid())));
    EXPECT_FALSE(imageOf({0, 0, 400, 300}, {}));
}

TEST_F(WindowImageTest, AScreenshotIsABgraFrameOfTheApplicationOnItsDisplay) {
    startServer();
    auto viewer = startViewer({30, 20, 900, 600}, {120, 90, 500, 300});
    auto other = startViewer({400, 300, 400, 300}, {10, 10, 50, 50});
    ASSERT_TRUE(platform_->screenshotServiceAvailable());
    const auto sample = screenshotOf(viewer->pid());
    ASSERT_TRUE(sample && sample->imageBuffer);
    const auto& buffer = *sample->imageBuffer;
    EXPECT_EQ(buffer.pixelFormat(), platform::kPixelFormatBGRA);
    ASSERT_EQ(buffer.width(), 1280);
    ASSERT_EQ(buffer.height(), 800);
    sample->imageBuffer->lockForReading();
    EXPECT_EQ(patternMismatches(
                  [&](auto x, auto y) {
                      return bgraAt(buffer.baseAddress(), buffer.bytesPerRow(), x, y);
                  },
                  {150, 110, 500, 300}),
              0);
    sample->imageBuffer->unlockForReading();
    (void)other;
}

// Frame buffers are reused once released: a frame still held is never written again, and a
// reused one shows the scene as it is now, nothing of the frame it held before.
TEST_F(WindowImageTest, AScreenshotNeverChangesAFrameStillHeldAndShowsTheSceneAsItIsNow) {
    startServer();
    const Area first{120, 90, 500, 300};
    const Area moved{400, 350, 500, 300};
    auto viewer = startViewer({0, 0, 1000, 700}, first);
    auto mismatches = [](const platform::SampleBufferRef& sample, const Area& at) {
        const auto& buffer = *sample->imageBuffer;
        return patternMismatches(
            [&](auto x, auto y) {
                return bgraAt(buffer.baseAddress(), buffer.bytesPerRow(), x, y);
            },
            at);
    };

    auto held = screenshotOf(viewer->pid());
    ASSERT_TRUE(held && held->imageBuffer);
    viewer->moveComposition(moved);
    auto later = screenshotOf(viewer->pid());
    ASSERT_TRUE(later && later->imageBuffer);
    EXPECT_NE(later->imageBuffer->baseAddress(), held->imageBuffer->baseAddress());
    EXPECT_EQ(mismatches(held, first), 0);
    EXPECT_EQ(mismatches(later, moved), 0);

    held.reset();
    later.reset();
    viewer->moveComposition(first);
    const auto again = screenshotOf(viewer->pid());
    ASSERT_TRUE(again && again->imageBuffer);
    EXPECT_EQ(mismatches(again, first), 0);
    const auto& buffer = *again->imageBuffer;
    EXPECT_EQ(bgraAt(buffer.baseAddress(), buffer.bytesPerRow(), 850, 600), sample::kPasteboard);
    EXPECT_EQ(bgraAt(buffer.baseAddress(), buffer.bytesPerRow(), 1100, 750),
              (sample::Rgb{0, 0, 0}));
}

// A frame of another size than the display's is the display stretched to it, nearest pixel.
TEST_F(WindowImageTest, AScreenshotOfAnotherSizeIsTheDisplayStretched) {
    startServer();
    auto viewer = startViewer({0, 0, 1000, 700}, {200, 150, 480, 320});
    const auto sample = screenshotOf(viewer->pid(), Area{0, 0, 640, 400});
    ASSERT_TRUE(sample && sample->imageBuffer);
    const auto& buffer = *sample->imageBuffer;
    ASSERT_EQ(buffer.width(), 640);
    ASSERT_EQ(buffer.height(), 400);
    sample->imageBuffer->lockForReading();
    auto pixel = [&](int x, int y) {
        return bgraAt(buffer.baseAddress(), buffer.bytesPerRow(), x, y);
    };
    EXPECT_EQ(pixel(450, 325), sample::kPasteboard);     // (900, 650) on the display
    EXPECT_EQ(pixel(550, 375), (sample::Rgb{0, 0, 0}));  // (1100, 750): nothing listed
    EXPECT_EQ(pixel(639, 399), (sample::Rgb{0, 0, 0}));
    sample->imageBuffer->unlockForReading();
}

TEST_F(WindowImageTest, AScreenshotIsBroughtFromTheScreensProfileIntoSrgb) {
    startServer();
    auto viewer = startViewer({0, 0, 400, 300}, {50, 50, 100, 100});
    // A screen with sRGB's primaries but linear tone curves: the pasteboard's 35 is dark
    // linear light, which sRGB writes as about 103.
    const std::vector<std::uint8_t> bytes = kelm::test::linearRGBProfile();
    XClient(server_->display()).setRootIccProfile(bytes);

    const auto sample = screenshotOf(viewer->pid());
    ASSERT_TRUE(sample && sample->imageBuffer);
    const auto& buffer = *sample->imageBuffer;
    const sample::Rgb pasteboard = bgraAt(buffer.baseAddress(), buffer.bytesPerRow(), 10, 10);
    for (const int channel : {pasteboard.r, pasteboard.g, pasteboard.b}) {
        EXPECT_NEAR(channel, 103, 2);
    }
}

}  // namespace
}  // namespace kelm::x11test
