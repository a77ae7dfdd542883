#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture/capture.h"
#include "capture_fixtures.h"

namespace kelm::testing {
namespace {

using namespace std::chrono_literals;
using platform::FrameStatus;
using platform::PlatformError;
using scripted::Timing;

using Clock = std::chrono::steady_clock;

class FrameSources : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_ = hostPlatform();
        platform_->setStreamStart(std::nullopt);
        screenshotBuffer_ = scripted::ScriptedPixelBuffer::make(16, 16);
        platform_->setScreenshot(platform::makeSample(screenshotBuffer_, FrameStatus::complete));
        makeCapture();
    }

    void makeCapture(Capture::Limits limits = {}) { capture_ = Capture::create(platform_, limits); }

    // A capture on a system whose window server has no image function.
    void withoutWindowServer(Capture::Limits limits = {}) {
        platform_->setWindowListImage({});
        makeCapture(limits);
    }

    // Workers still waiting on answers that never come are let go.
    void TearDown() override { platform_->dropUnanswered(); }

    std::shared_ptr<scripted::ScriptedPlatform> platform_;
    std::shared_ptr<scripted::ScriptedPixelBuffer> screenshotBuffer_;
    std::shared_ptr<Capture> capture_;
};

TEST_F(FrameSources, WarmStreamWithACompleteFrameAnswersWithoutAnyPlatformCall) {
    capture_->warm(kPid, 20);
    const auto buffer = scripted::ScriptedPixelBuffer::make(3024, 1964);
    platform_->lastStream()->deliver(platform::makeSample(buffer, FrameStatus::complete));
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
    platform_->setPermission(false, false);
    EXPECT_EQ(grabFailureOf([&] { capture_->frame(kPid); }), GrabFailure::permission());
    EXPECT_EQ(platform_->screenshotCalls(), 0);
    EXPECT_TRUE(platform_->streams().empty());
}

TEST_F(FrameSources, NothingFromTheWindowServerMovesOnToAScreenshot) {
    platform_->setWindowListImage([](const Rectangle&, const std::vector<platform::WindowId>&,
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

    platform_->setScreenshot(platform::makeSample(nullptr, FrameStatus::complete));
    EXPECT_EQ(grabFailureOf([&] { capture_->frame(kPid); }), GrabFailure::noFrame());

    platform_->setScreenshot(
        PlatformError(platform::kStreamErrorDomain, platform::kUserDeclined, "declined"));
    try {
        capture_->frame(kPid);
        ADD_FAILURE() << "no failure";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.code(), platform::kUserDeclined);
    }

    platform_->setScreenshot(platform::makeSample(screenshotBuffer_, FrameStatus::complete),
                             Timing::never());
    const auto start = Clock::now();
    EXPECT_EQ(grabFailureOf([&] { capture_->frame(kPid); }),
              GrabFailure::timeout("The screen capture"));
    EXPECT_LT(Clock::now() - start, 1s);

    platform_->setScreenshot(platform::makeSample(screenshotBuffer_, FrameStatus::complete));
    platform_->setShareableContent(platform::ShareableContent{});
    EXPECT_EQ(grabFailureOf([&] { capture_->frame(kPid); }), GrabFailure::notRunning());
}

TEST_F(FrameSources, ScreenshotLimitIsOneAndAHalfSeconds) {
    withoutWindowServer();
    platform_->setScreenshot(platform::makeSample(screenshotBuffer_, FrameStatus::complete),
                             Timing::after(1200ms));
    EXPECT_EQ(capture_->frame(kPid).source, "screenshot");
    platform_->setScreenshot(platform::makeSample(screenshotBuffer_, FrameStatus::complete),
                             Timing::after(1800ms));
    EXPECT_EQ(grabFailureOf([&] { capture_->frame(kPid); }),
              GrabFailure::timeout("The screen capture"));
}

class WithoutScreenshotService : public FrameSources {
  protected:
    void SetUp() override {
        FrameSources::SetUp();
        platform_->setScreenshotService(false);
        withoutWindowServer();
    }

    // Delivers a complete frame to the newest stream once it exists, after `delay`.
    std::thread deliverLater(std::chrono::milliseconds delay, platform::PixelBufferRef buffer) {
        return std::thread([this, delay, buffer] {
            std::this_thread::sleep_for(delay);
            platform_->lastStream()->deliver(platform::makeSample(buffer, FrameStatus::complete));
        });
    }
};

TEST_F(WithoutScreenshotService, StreamStartedOnDemandGivesItsFirstFrame) {
    const auto buffer = scripted::ScriptedPixelBuffer::make(3024, 1964);
    std::thread delivery = deliverLater(150ms, buffer);
    const CapturedFrame frame = capture_->frame(kPid);
    delivery.join();
    EXPECT_EQ(frame.source, "stream");
    EXPECT_EQ(*frame.frame.pixelBuffer(), buffer);
    EXPECT_TRUE(capture_->streaming());
    EXPECT_EQ(capture_->streamPid(), kPid);
    EXPECT_EQ(platform_->screenshotCalls(), 0);
}

TEST_F(WithoutScreenshotService, StreamOfAnotherProcessIsSwitchedOver) {
    capture_->warm(kOther, 20);
    const auto old = platform_->lastStream();
    old->deliver(completeSample());
    std::thread delivery = deliverLater(50ms, scripted::ScriptedPixelBuffer::make(4, 4));
    EXPECT_EQ(capture_->frame(kPid).source, "stream");
    delivery.join();
    EXPECT_EQ(old->stopCalls(), 1);
    EXPECT_EQ(capture_->streamPid(), kPid);
}

TEST_F(WithoutScreenshotService, NoCompleteFrameWithinOneSecondIsNoFrame) {
    // The window is hidden: the stream only reports idle frames.
    std::thread idle([this] {
        std::this_thread::sleep_for(100ms);
        platform_->lastStream()->deliver(
            platform::makeSample(scripted::ScriptedPixelBuffer::make(4, 4), FrameStatus::idle));
    });
    const auto start = Clock::now();
    EXPECT_EQ(grabFailureOf([&] { capture_->frame(kPid); }), GrabFailure::noFrame());
    const auto waited = Clock::now() - start;
    idle.join();
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 1500ms);
    EXPECT_TRUE(capture_->streaming()) << "the stream stays warm";
}

TEST_F(WithoutScreenshotService, StreamThatCannotStartFailsTheAcquisition) {
    platform_->setStreamStart(std::nullopt, Timing::never());
    Capture::Limits limits;
    limits.streamStart = 0.1;
    makeCapture(limits);
    EXPECT_EQ(grabFailureOf([&] { capture_->frame(kPid); }),
              GrabFailure::timeout("The screen stream"));
}

}  // namespace
}  // namespace kelm::testing
