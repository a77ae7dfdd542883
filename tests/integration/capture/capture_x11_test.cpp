// The capture object over the real X11 backend: frames from the stream and from the window
// server, the stream's timer, and a host that goes away.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "capture/capture.h"
#include "platform/x11/x11_platform.h"
#include "sample_viewer.h"
#include "test_pattern.h"
#include "xvfb_server.h"

namespace kelm::x11test {
namespace {

using namespace std::chrono_literals;

// Waits until `condition` holds, checking every 20 ms; false when it never did. The bound only
// turns a hang into a failure: a loaded machine may take many seconds for what is quick alone.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

class CaptureOnX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<XvfbServer>();
        viewer_ = std::make_unique<SampleViewer>(server_->display(), kWindow, kComposition);
        capture_ = Capture::create(platform::makeX11Platform(server_->display()));
    }
    void TearDown() override {
        if (capture_) {
            capture_->stopStream();
        }
    }

    platform::ProcessId pid() const { return static_cast<platform::ProcessId>(viewer_->pid()); }

    // How many pixels of the composition differ from the viewer's test pattern, in a frame
    // covering the whole display (the window is at the display's origin).
    static std::int64_t patternMismatches(const Frame& frame) {
        return frame.read([](const Pixels& pixels, const platform::ColourSpaceRef&) {
            std::int64_t wrong = 0;
            for (int y = 0; y < kComposition.height; ++y) {
                for (int x = 0; x < kComposition.width; ++x) {
                    const std::uint8_t* p = pixels.pointer(kWindow.x + kComposition.x + x,
                                                           kWindow.y + kComposition.y + y);
                    const sample::Rgb want =
                        sample::patternPixel(x, y, kComposition.width, kComposition.height);
                    wrong += !(sample::Rgb{p[2], p[1], p[0]} == want);
                }
            }
            return wrong;
        });
    }

    static constexpr Area kWindow{0, 0, 1000, 700};
    static constexpr Area kComposition{200, 150, 480, 320};

    std::unique_ptr<XvfbServer> server_;
    std::unique_ptr<SampleViewer> viewer_;
    std::shared_ptr<Capture> capture_;
};

TEST_F(CaptureOnX11, WithoutAStreamTheFrameComesFromTheWindowServer) {
    const CapturedFrame frame = capture_->frame(pid());
    EXPECT_EQ(frame.source, "windows");
    EXPECT_EQ(frame.scale, 1.0);
    ASSERT_TRUE(frame.frame.asBitmap());
    EXPECT_EQ(frame.frame.asBitmap()->width, 1280);
    EXPECT_EQ(frame.frame.asBitmap()->height, 800);
    EXPECT_EQ(patternMismatches(frame.frame), 0);

    // A region around the composition: its pixels, with the margin, at the right origin.
    const Rect composition{kComposition.x, kComposition.y, kComposition.width, kComposition.height};
    const auto region = capture_->windowServerFrame(pid(), composition);
    ASSERT_TRUE(region);
    EXPECT_EQ(region->origin, (Point{kComposition.x - 4, kComposition.y - 4}));
    EXPECT_EQ(region->frame.asBitmap()->width, kComposition.width + 8);
}

TEST_F(CaptureOnX11, WarmThenFrameGivesAStreamFrame) {
    capture_->warm(pid(), 20);
    EXPECT_TRUE(capture_->streaming());
    std::optional<CapturedFrame> frame;
    ASSERT_TRUE(eventually([&] {
        frame = capture_->frame(pid());
        return frame->source == "stream";
    })) << "the last frame came from "
        << frame->source;
    EXPECT_EQ(frame->scale, 1.0);
    ASSERT_TRUE(frame->frame.pixelBuffer());
    EXPECT_EQ((*frame->frame.pixelBuffer())->width(), 1280);
    EXPECT_EQ(patternMismatches(frame->frame), 0);
}

TEST_F(CaptureOnX11, StreamIsGoneAfterItsTimer) {
    // Streaming first for long enough to see a frame however slow the machine, then for the
    // shortest time: the timer is re-armed and stops the stream.
    capture_->warm(pid(), 600);
    ASSERT_TRUE(eventually([&] { return capture_->frame(pid()).source == "stream"; }));
    capture_->warm(pid(), 1);
    EXPECT_TRUE(eventually([&] { return !capture_->streaming(); }));
    EXPECT_EQ(capture_->frame(pid()).source, "windows");
}

TEST_F(CaptureOnX11, ViewerThatExitedIsNotRunning) {
    capture_->warm(pid(), 20);
    const platform::ProcessId gone = pid();
    viewer_->exit();
    // The stream notices that the windows went away and is forgotten.
    EXPECT_TRUE(eventually([&] { return !capture_->streaming(); }));
    for (const auto& call : {std::function<void()>([&] { capture_->frame(gone); }),
                             std::function<void()>([&] { capture_->warm(gone, 20); })}) {
        try {
            call();
            ADD_FAILURE() << "a process that exited was captured";
        } catch (const GrabFailure& failure) {
            EXPECT_EQ(failure, GrabFailure::notRunning());
        }
    }
}

}  // namespace
}  // namespace kelm::x11test
