// The X11 backend on real desktops: a compositing manager that frames every window in a 32-bit
// ARGB frame, a Wayland compositor's rootless Xwayland, and two managers whose frames are
// override-redirect windows; with the viewer painting into an ordinary window and into a 32-bit
// ARGB one.
#include <algorithm>

#include "desktop.h"
#include "platform/x11/one_shot_capture.h"
#include "platform/x11/windows/window_list.h"
#include "stream_fixture.h"
#include "x_client.h"

namespace kelm::x11test {
namespace {

class DesktopTest : public X11Test, public ::testing::WithParamInterface<DesktopCase> {
  protected:
    void SetUp() override {
        desktop_ = std::make_unique<Desktop>(GetParam().kind);
        platform_ = platform::makeX11Platform(desktop_->display());
        // Asked for at the top-left; every manager puts it somewhere else, which the viewer
        // reads back from the server.
        viewer_ = std::make_unique<SampleViewer>(desktop_->display(), Area{0, 0, 900, 600},
                                                 Area{120, 90, 480, 300}, GetParam().argb);
    }

    // A frame's or image's pixels as the viewer painted them: the pattern at the composition
    // and, for a viewer with alpha, its translucent corner over black.
    template <class PixelAt>
    void expectViewer(const PixelAt& pixelAt) {
        const Area window = viewer_->window();
        EXPECT_EQ(patternMismatches(pixelAt, viewer_->compositionOnScreen()), 0);
        EXPECT_EQ(pixelAt(window.x + 4, window.y + 4), sample::kPasteboard);
        if (GetParam().argb) {
            EXPECT_EQ(pixelAt(window.x + window.width - 4, window.y + window.height - 4),
                      sample::kGlass);
        }
        // The manager's title bar above the client is not the application's: it stays black.
        if (window.y > 0) {
            EXPECT_EQ(pixelAt(window.x + window.width / 2, window.y - 1), (sample::Rgb{0, 0, 0}));
        }
    }

    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<SampleViewer> viewer_;
};

TEST_P(DesktopTest, TheApplicationsWindowIsItsClientWithTheClientsBoundsAndPixels) {
    const auto windows = windowsOf(viewer_->pid());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].windowNumber, viewer_->mainWindow());
    EXPECT_EQ(windows[0].bounds, rectangle(viewer_->window()));
    EXPECT_EQ(windows[0].layer, 0);

    const auto image = platform_->windowListImageFunction()(
        rectangle({0, 0, 1280, 800}), idsOf(viewer_->pid()), platform::kWindowImageBestResolution);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 1280);
    EXPECT_EQ(image->bitmapInfo, platform::kBitmapInfoBGRX);
    expectViewer([&](auto x, auto y) { return imagePixel(*image, x, y); });
}

// Xwayland's root window holds no picture: a screenshot is composed from the windows.
TEST_P(DesktopTest, AScreenshotShowsTheWindowsPixels) {
    const auto frame = screenshotOf(*platform_, *viewer_);
    ASSERT_TRUE(frame);
    expectViewer(
        [&](auto x, auto y) { return bgraAt(frame->baseAddress(), frame->bytesPerRow(), x, y); });
}

// DAMAGE is watched on the frame, a 32-bit window here: the client's drawing reaches it.
TEST_P(DesktopTest, AStreamDeliversTheChangesOfAFramedWindow) {
    auto recorder = std::make_shared<Recorder>();
    auto stream = startStreamOf(*platform_, viewer_->pid(), recorder);
    ASSERT_TRUE(awaitComposition(*recorder, *viewer_)) << "no frame showed the composition";

    // No wait for the stream to go quiet first: only a frame of the moved composition, which no
    // earlier frame can show, counts. weston places the window at its next frame, often just
    // after this move, so the frame that shows it may come right behind another.
    viewer_->moveComposition({300, 200, 320, 240});
    ASSERT_TRUE(awaitComposition(*recorder, *viewer_)) << "no frame showed the moved composition";
    EXPECT_EQ(recorder->stopCount(), 0u);
}

// DAMAGE is watched on the frame, which lies elsewhere than the client and, under a manager,
// around it: only what changed is drawn again, at the right place.
TEST_P(DesktopTest, StreamFramesAfterSmallChangesShowWhatAScreenshotShows) {
    auto recorder = std::make_shared<Recorder>();
    auto stream = startStreamOf(*platform_, viewer_->pid(), recorder);
    ASSERT_TRUE(awaitComposition(*recorder, *viewer_)) << "no frame showed the composition";
    expectPaintsShownLikeAScreenshot(*recorder, *viewer_, *platform_, true);
}

// Windows listed, then destroyed before they are composed, and a visual RENDER knows nothing
// of: the server's errors are dropped and those windows' areas stay black, also where such a
// window alone would have filled the area.
TEST_P(DesktopTest, WindowsGoneOrUnreadableLeaveTheirAreaBlack) {
    const auto session = platform::x11::OneShotCapture::open(desktop_->display());
    ASSERT_TRUE(session);
    const auto listed = platform::x11::listWindows(session->connection(), true);
    std::vector<const platform::x11::TopLevel*> viewerWindows;
    for (const auto& window : listed) {
        if (window.pid == viewer_->pid()) {
            viewerWindows.push_back(&window);
        }
    }
    ASSERT_EQ(viewerWindows.size(), 1u);
    platform::x11::TopLevel unreadable = *viewerWindows[0];
    unreadable.visual = 0x7fffffff;
    unreadable.clientVisual = 0x7fffffff;
    const platform::x11::PixelArea area{0, 0, 1280, 800};
    const Area at = viewer_->compositionOnScreen();

    const auto unread = session->image(area, {&unreadable});
    ASSERT_TRUE(unread);
    EXPECT_EQ(imagePixel(*unread, at.x + 10, at.y + 10), (sample::Rgb{0, 0, 0}));

    // An area the window fills is composed without the background below it: once the window
    // is gone, nothing of the image before may be left there.
    const platform::x11::PixelArea inside{at.x, at.y, at.width, at.height};
    const auto shown = session->image(inside, viewerWindows);
    ASSERT_TRUE(shown);
    EXPECT_EQ(patternMismatches(
                  [&](auto x, auto y) { return imagePixel(*shown, x - at.x, y - at.y); }, at),
              0);

    viewer_->exit();
    XClient(desktop_->display()).waitUntilDestroyed(viewerWindows[0]->frame, 30s);
    const auto gone = session->image(area, viewerWindows);
    ASSERT_TRUE(gone);
    EXPECT_EQ(imagePixel(*gone, at.x + 10, at.y + 10), (sample::Rgb{0, 0, 0}));
    const auto goneInside = session->image(inside, viewerWindows);
    ASSERT_TRUE(goneInside);
    EXPECT_EQ(imagePixel(*goneInside, 10, 10), (sample::Rgb{0, 0, 0}));
    EXPECT_TRUE(session->ping());
}

// An opaque client of another visual than its frame's is read from the pixmap the server keeps
// of it apart. Where the server keeps none after all (here a translucent client said to be
// opaque, which shares its frame's visual and so is drawn straight into the frame), it is read
// from its frame: the image is the same.
TEST_P(DesktopTest, AClientTheServerKeepsNoPixmapOfIsReadFromItsFrame) {
    if (!GetParam().argb || GetParam().kind == DesktopKind::bare) {
        GTEST_SKIP() << "needs a translucent client inside a frame";
    }
    const auto session = platform::x11::OneShotCapture::open(desktop_->display());
    ASSERT_TRUE(session);
    const auto listed = platform::x11::listWindows(session->connection(), true);
    const auto viewer = std::find_if(listed.begin(), listed.end(),
                                     [&](const auto& w) { return w.pid == viewer_->pid(); });
    ASSERT_NE(viewer, listed.end());
    ASSERT_EQ(viewer->clientVisual, viewer->visual);
    platform::x11::TopLevel told = *viewer;
    told.clientVisual = session->connection().screen().root_visual;
    ASSERT_NE(told.clientVisual, told.visual);

    const platform::x11::PixelArea area{0, 0, 1280, 800};
    const auto image = session->image(area, {&told});
    ASSERT_TRUE(image);
    const Area window = viewer_->window();
    EXPECT_EQ(patternMismatches([&](auto x, auto y) { return imagePixel(*image, x, y); },
                                viewer_->compositionOnScreen()),
              0);
    EXPECT_EQ(imagePixel(*image, window.x + 4, window.y + 4), sample::kPasteboard);
    EXPECT_TRUE(session->ping());
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopTest, ::testing::ValuesIn(kDesktopCases),
                         [](const auto& test) { return desktopCaseName(test.param); });

}  // namespace
}  // namespace kelm::x11test
