// The X11 backend on real desktops: a compositing manager that frames every window in a 32-bit
// ARGB frame, and a Wayland compositor's rootless Xwayland; with the viewer painting into an
// ordinary window and into a 32-bit ARGB one.
#include <algorithm>
#include <sstream>

#include "desktop.h"
#include "platform/x11/session.h"
#include "platform/x11/window_list.h"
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

    // A frame of the display composed afresh, as a screenshot gives it.
    platform::PixelBufferRef screenshot() {
        platform::ContentFilter filter;
        platform_->getShareableContent(true, true, [&](auto result) {
            filter.display = std::get<platform::ShareableContent>(result).displays.at(0);
        });
        filter.includedApplications = {{static_cast<platform::ProcessId>(viewer_->pid()), {}}};
        platform::StreamConfiguration configuration;
        configuration.width = filter.display.width;
        configuration.height = filter.display.height;
        const auto answer = whileStill(*viewer_, [&] {
            std::optional<platform::Result<platform::SampleBufferRef>> result;
            platform_->captureScreenshot(filter, configuration,
                                         [&](auto r) { result = std::move(r); });
            return result;
        });
        if (!answer || !std::holds_alternative<platform::SampleBufferRef>(*answer)) {
            return nullptr;
        }
        return std::get<platform::SampleBufferRef>(*answer)->imageBuffer;
    }

    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<SampleViewer> viewer_;
};

// The pixels at which two frames of the same size differ.
std::int64_t differences(const platform::PixelBuffer& a, const platform::PixelBuffer& b) {
    std::int64_t count = 0;
    for (std::int64_t y = 0; y < a.height(); ++y) {
        for (std::int64_t x = 0; x < a.width(); ++x) {
            count += bgrxAt(a.baseAddress(), a.bytesPerRow(), x, y) !=
                     bgrxAt(b.baseAddress(), b.bytesPerRow(), x, y);
        }
    }
    return count;
}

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
    const auto frame = screenshot();
    ASSERT_TRUE(frame);
    expectViewer(
        [&](auto x, auto y) { return bgrxAt(frame->baseAddress(), frame->bytesPerRow(), x, y); });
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

// A stream's buffer that is written again has only what changed since it was last drawn drawn
// anew. Small paints at the window's corners and edges and inside the composition, each frame
// caught while the one before is still held so that the buffers take turns: every frame must
// show what a screenshot composed afresh shows, the paints before it included.
TEST_P(DesktopTest, StreamFramesAfterSmallChangesShowWhatAScreenshotShows) {
    auto recorder = std::make_shared<Recorder>();
    auto stream = startStreamOf(*platform_, viewer_->pid(), recorder);
    ASSERT_TRUE(awaitComposition(*recorder, *viewer_)) << "no frame showed the composition";
    const Area spots[] = {{0, 0, 7, 5},     {893, 0, 7, 9},     {0, 594, 11, 6},
                          {893, 595, 7, 5}, {200, 150, 40, 30}, {451, 301, 1, 1}};
    std::optional<Recorder::Frame> held;
    for (const Area& spot : spots) {
        std::istringstream answer(viewer_->command("paint " + geometry(spot)));
        std::string ok;
        int r = 0, g = 0, b = 0;
        ASSERT_TRUE(answer >> ok >> r >> g >> b && ok == "ok");
        const sample::Rgb painted{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                  static_cast<std::uint8_t>(b)};
        // weston places a window at its next frame, which may be the one of this paint: the
        // latest frame is checked where the viewer is now, after the screenshot too, and again on
        // every turn, since a move seen late brings no further frame.
        std::optional<Recorder::Frame> frame;
        std::optional<Recorder::Frame> latest;
        platform::PixelBufferRef fresh;
        const auto deadline = std::chrono::steady_clock::now() + kDeliveryLimit;
        while (!frame && std::chrono::steady_clock::now() < deadline) {
            if (auto next = recorder->next(FrameStatus::complete, 250ms); next && next->image) {
                latest = std::move(next);
            }
            const Area window = viewer_->locate();
            if (latest && bgrxAt(latest->image->baseAddress(), latest->image->bytesPerRow(),
                                 window.x + spot.x + spot.width - 1,
                                 window.y + spot.y + spot.height - 1) == painted) {
                fresh = screenshot();
                if (viewer_->locate() == window) {
                    frame = latest;
                }
            }
        }
        ASSERT_TRUE(frame && fresh) << "no frame showed the paint at " << geometry(spot);
        EXPECT_EQ(differences(*frame->image, *fresh), 0) << "after the paint at " << geometry(spot);
        held = std::move(frame);
    }
    EXPECT_EQ(recorder->stopCount(), 0u);
}

// Windows listed, then destroyed before they are composed, and a visual RENDER knows nothing
// of: the server's errors are dropped and those windows' areas stay black, also where such a
// window alone would have filled the area.
TEST_P(DesktopTest, WindowsGoneOrUnreadableLeaveTheirAreaBlack) {
    const auto session = platform::x11::Session::open(desktop_->display());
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
    const auto session = platform::x11::Session::open(desktop_->display());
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
