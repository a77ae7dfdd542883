/*
 * Checks where a captured frame comes from and how an acquisition fails. frame() turns first to a
 * running stream of the asked process, then to the window server's image, then to a screenshot,
 * and lastly to a stream started on demand. The tests script the platform's answers, call frame()
 * and look at the source, the buffer or the failure, often with the platform's call counts to show
 * that no other source was asked. Limits run on a manual clock; as frame() blocks, a frame that
 * must arrive meanwhile is delivered from a different thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "capture/capture.h"
#include "capture_fixtures.h"
#include "manual_clock.h"
#include "runtime/timer_service.h"

namespace kelm::test {
namespace {

using namespace std::chrono_literals;
using platform::FrameStatus;
using platform::PlatformError;
using scripted::Timing;

// By default the window server, the screenshot and stream starts all answer, and tests take
// sources away. The platform outlives each capture, so its call counts run on when makeCapture()
// replaces the capture.
class FrameSources : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_ = hostPlatform();
        platform_->setStreamStart(std::nullopt);
        screenshotBuffer_ = scripted::ScriptedPixelBuffer::make(16, 16);
        platform_->setScreenshot(platform::makeSample(screenshotBuffer_, FrameStatus::complete));
        makeCapture();
    }

    void makeCapture(Capture::Limits limits = {}) {
        capture_ = Capture::create(platform_, limits, timers_);
    }

    // A capture on a system whose window server has no image function.
    void withoutWindowServer(Capture::Limits limits = {}) {
        platform_->setWindowListImage({});
        makeCapture(limits);
    }

    // Workers still waiting on answers that never come are let go.
    void TearDown() override { platform_->dropUnanswered(); }

    std::shared_ptr<scripted::ScriptedPlatform> platform_;
    std::shared_ptr<scripted::ScriptedPixelBuffer> screenshotBuffer_;
    // Limits pass only when a test moves the clock, however slow the machine.
    ManualClock clock_;
    // Declared after the clock it refers to and before the capture that uses it, since members are
    // destroyed in reverse order.
    runtime::TimerService timers_{clock_};
    std::shared_ptr<Capture> capture_;
};

TEST_F(FrameSources, WarmStreamWithACompleteFrameAnswersWithoutAnyPlatformCall) {
    capture_->warm(kPid, 20);
    const auto buffer = scripted::ScriptedPixelBuffer::make(3024, 1964);
    platform_->lastStream()->deliver(platform::makeSample(buffer, FrameStatus::complete));
    // Taken after warm(), which may ask for itself, so that only a query by frame() would change
    // the count.
    const int queries = platform_->shareableContentCalls();

    const CapturedFrame frame = capture_->frame(kPid);
    EXPECT_EQ(frame.source, "stream");
    EXPECT_EQ(frame.scale, 2.0);
    EXPECT_EQ(*frame.frame.pixelBuffer(), buffer);
    EXPECT_EQ(platform_->windowListCalls(), 0);
    EXPECT_EQ(platform_->shareableContentCalls(), queries);
}

TEST_F(FrameSources, StreamOfAnotherProcessOrWithoutAFrameYetIsPassedBy) {
    capture_->warm(kOther, 20);
    // The other process's stream does have a complete frame, so only the process can be the reason
    // to pass it by.
    platform_->lastStream()->deliver(completeSample());
    EXPECT_EQ(capture_->frame(kPid).source, "windows");
    EXPECT_TRUE(capture_->streaming()) << "the other process's stream keeps running";
    EXPECT_EQ(platform_->lastStream()->stopCalls(), 0);

    capture_->warm(kPid, 20);  // no complete frame delivered yet
    EXPECT_EQ(capture_->frame(kPid).source, "windows");
}

TEST_F(FrameSources, WindowServerFrameIsTheWholeDisplay) {
    const CapturedFrame frame = capture_->frame(kPid);
    EXPECT_EQ(frame.source, "windows");
    EXPECT_EQ(frame.scale, 2.0);
    ASSERT_TRUE(frame.frame.asBitmap());
    EXPECT_EQ(frame.frame.asBitmap()->width, 3024);
    EXPECT_EQ(platform_->screenshotCalls(), 0);
}

TEST_F(FrameSources, WindowServerFailureEndsTheAcquisition) {
    platform_->setWindowList(std::vector<platform::WindowInfo>{});
    EXPECT_EQ(grabFailureOf([&] { capture_->frame(kPid); }), GrabFailure::notRunning());
    // The window list is still empty here, so a denied permission is reported ahead of a process
    // that is not running.
    platform_->setPermission(false, false);
    EXPECT_EQ(grabFailureOf([&] { capture_->frame(kPid); }), GrabFailure::permission());
    EXPECT_EQ(platform_->screenshotCalls(), 0);
    EXPECT_TRUE(platform_->streams().empty());
}

TEST_F(FrameSources, NothingFromTheWindowServerMovesOnToAScreenshot) {
    // Nothing comes in two forms: an image function that returns an empty image, and no function
    // at all. Both lead to one screenshot each, hence the count of 2.
    platform_->setWindowListImage([](const PointRect&, const std::vector<platform::WindowId>&,
                                     std::uint32_t) { return platform::ImageRef(); });
    makeCapture();
    CapturedFrame frame = capture_->frame(kPid);
    EXPECT_EQ(frame.source, "screenshot");
    EXPECT_EQ(frame.scale, 2.0);
    EXPECT_EQ(*frame.frame.pixelBuffer(), screenshotBuffer_);

    withoutWindowServer();
    frame = capture_->frame(kPid);
    EXPECT_EQ(frame.source, "screenshot");
    EXPECT_EQ(platform_->screenshotCalls(), 2);
}

TEST_F(FrameSources, ScreenshotFailures) {
    Capture::Limits limits;
    limits.screenshot = 0.2;
    withoutWindowServer(limits);

    // Complete by its status, but without a pixel buffer, which counts as no frame.
    platform_->setScreenshot(platform::makeSample(nullptr, FrameStatus::complete));
    EXPECT_EQ(grabFailureOf([&] { capture_->frame(kPid); }), GrabFailure::noFrame());

    platform_->setScreenshot(
        PlatformError(platform::kStreamErrorDomain, platform::kUserDeclined, "declined"));
    // The platform's own error comes through with its type and code, not turned into a
    // GrabFailure, so it is caught by hand.
    try {
        capture_->frame(kPid);
        ADD_FAILURE() << "no failure";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.code(), platform::kUserDeclined);
    }

    platform_->setScreenshot(platform::makeSample(screenshotBuffer_, FrameStatus::complete),
                             Timing::never());
    EXPECT_TRUE(passLimit(clock_, 200ms, [&] {
        EXPECT_EQ(grabFailureOf([&] { capture_->frame(kPid); }),
                  GrabFailure::timeout("The screen capture"));
    }));

    // The screenshot answers again, so the failure below can only come from the empty shareable
    // content.
    platform_->setScreenshot(platform::makeSample(screenshotBuffer_, FrameStatus::complete));
    platform_->setShareableContent(platform::ShareableContent{});
    EXPECT_EQ(grabFailureOf([&] { capture_->frame(kPid); }), GrabFailure::notRunning());
}

// An answer that never comes ends the acquisition at the limit, and never before it.
TEST_F(FrameSources, ScreenshotLimitIsOneAndAHalfSeconds) {
    // No limits are given, so this measures the default; the test above set its own 0.2 s.
    withoutWindowServer();
    platform_->setScreenshot(platform::makeSample(screenshotBuffer_, FrameStatus::complete),
                             Timing::never());
    EXPECT_TRUE(passLimit(clock_, 1500ms, [&] {
        EXPECT_EQ(grabFailureOf([&] { capture_->frame(kPid); }),
                  GrabFailure::timeout("The screen capture"));
    }));
}

// Leaves only the last source, a stream started on demand.
class WithoutScreenshotService : public FrameSources {
  protected:
    void SetUp() override {
        FrameSources::SetUp();
        // Switched off before withoutWindowServer(), which makes the capture anew.
        platform_->setScreenshotService(false);
        withoutWindowServer();
    }

    // Delivers a sample to the stream started after `before` once it has been started.
    std::thread deliverToNewStream(platform::SampleBufferRef sample,
                                   std::shared_ptr<scripted::ScriptedStream> before = nullptr) {
        // The caller must join the thread before the fixture goes, since it uses the platform
        // through `this`.
        return std::thread([this, sample, before] {
            std::shared_ptr<scripted::ScriptedStream> stream;
            // Polls in real time, for at least a minute in all, as the manual clock does not move
            // on its own.
            for (int i = 0; i < 60'000; ++i) {
                stream = platform_->lastStream();
                if (stream && stream != before && stream->startCalls() > 0) {
                    break;
                }
                std::this_thread::sleep_for(1ms);
            }
            ASSERT_TRUE(stream && stream != before) << "no stream was started";
            stream->deliver(sample);
        });
    }
};

TEST_F(WithoutScreenshotService, StreamStartedOnDemandGivesItsFirstFrame) {
    const auto buffer = scripted::ScriptedPixelBuffer::make(3024, 1964);
    std::thread delivery = deliverToNewStream(platform::makeSample(buffer, FrameStatus::complete));
    const CapturedFrame frame = capture_->frame(kPid);
    delivery.join();
    EXPECT_EQ(frame.source, "stream");
    EXPECT_EQ(*frame.frame.pixelBuffer(), buffer);
    EXPECT_TRUE(capture_->streaming());
    EXPECT_EQ(capture_->streamPid(), kPid);
    EXPECT_EQ(platform_->screenshotCalls(), 0);
}

// The acquisition sleeps until the frame comes, not until its limit or a next look.
TEST_F(WithoutScreenshotService, AFrameArrivingWhileTheAcquisitionWaitsEndsTheWait) {
    auto answer = std::async(std::launch::async, [&] { return capture_->frame(kPid); });
    // The frame must come only once the acquisition sleeps on its one-second limit; earlier, it
    // might be found at the first look and no wake-up would be tested.
    ASSERT_TRUE(clock_.awaitWaiter(clock_.now() + 1s));
    const auto buffer = scripted::ScriptedPixelBuffer::make(4, 4);
    platform_->lastStream()->deliver(platform::makeSample(buffer, FrameStatus::complete));
    const bool woken = answer.wait_for(5min) == std::future_status::ready;
    // The future of std::async blocks in its destructor, so leaving the test with the acquisition
    // still waiting would hang it.
    if (!woken) {
        clock_.advance(1s);  // lets the acquisition end, so the test can
    }
    ASSERT_TRUE(woken) << "the frame did not end the wait";
    const CapturedFrame frame = answer.get();
    EXPECT_EQ(frame.source, "stream");
    EXPECT_EQ(*frame.frame.pixelBuffer(), buffer);
}

TEST_F(WithoutScreenshotService, StreamOfAnotherProcessIsSwitchedOver) {
    capture_->warm(kOther, 20);
    const auto old = platform_->lastStream();
    const auto otherFrame = scripted::ScriptedPixelBuffer::make(4, 4);
    // With a complete frame waiting in the old stream, an acquisition that did not check the
    // process would return the wrong buffer.
    old->deliver(platform::makeSample(otherFrame, FrameStatus::complete));
    const auto ownFrame = scripted::ScriptedPixelBuffer::make(4, 4);
    std::thread delivery =
        deliverToNewStream(platform::makeSample(ownFrame, FrameStatus::complete), old);
    const CapturedFrame frame = capture_->frame(kPid);
    delivery.join();
    EXPECT_EQ(frame.source, "stream");
    EXPECT_EQ(*frame.frame.pixelBuffer(), ownFrame) << "never the other process's frame";
    EXPECT_EQ(old->stopCalls(), 1);
    EXPECT_EQ(capture_->streamPid(), kPid);
}

TEST_F(WithoutScreenshotService, NoCompleteFrameWithinOneSecondIsNoFrame) {
    // The window is hidden: the stream only reports idle frames.
    std::thread idle = deliverToNewStream(
        platform::makeSample(scripted::ScriptedPixelBuffer::make(4, 4), FrameStatus::idle));
    EXPECT_TRUE(passLimit(clock_, 1s, [&] {
        EXPECT_EQ(grabFailureOf([&] { capture_->frame(kPid); }), GrabFailure::noFrame());
    })) << "no answer before the limit";
    idle.join();
    EXPECT_TRUE(capture_->streaming()) << "the stream stays warm";
}

TEST_F(WithoutScreenshotService, StreamThatCannotStartFailsTheAcquisition) {
    // The start is never answered, so the limit on starting, 0.1 s, ends the acquisition with a
    // timeout; a stream that starts but shows nothing gives noFrame instead.
    platform_->setStreamStart(std::nullopt, Timing::never());
    Capture::Limits limits;
    limits.streamStart = 0.1;
    makeCapture(limits);
    EXPECT_TRUE(passLimit(clock_, 100ms, [&] {
        EXPECT_EQ(grabFailureOf([&] { capture_->frame(kPid); }),
                  GrabFailure::timeout("The screen stream"));
    }));
}

}  // namespace
}  // namespace kelm::test
