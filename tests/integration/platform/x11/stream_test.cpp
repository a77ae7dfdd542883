// Streams of the X11 backend: DAMAGE-driven frames, idle ones, the ring, and stop notices.
#include "icc_profiles.h"
#include "stream_fixture.h"
#include "x_client.h"

namespace kelm::x11test {
namespace {

TEST_F(StreamTest, DeliversCompleteFramesAfterAChangeAndIdleOnesWhileNothingChanges) {
    auto stream = startStream();
    const auto first = recorder_->next(FrameStatus::complete);
    ASSERT_TRUE(first && first->image);
    EXPECT_EQ(first->image->width(), 1280);
    EXPECT_EQ(first->image->pixelFormat(), platform::kPixelFormatBGRA);
    // The viewer's window sits at the display's origin, so the composition's place in the window
    // is also its place in the frame.
    EXPECT_EQ(mismatches(first->image, {100, 80, 400, 300}), 0);

    // Settling also marks the frames so far as seen, so the next complete frame can only be one
    // delivered after the move below.
    ASSERT_TRUE(recorder_->settles(10));
    viewer_->moveComposition({300, 200, 320, 240});
    const auto changed = recorder_->next(FrameStatus::complete);
    ASSERT_TRUE(changed && changed->image);
    EXPECT_EQ(mismatches(changed->image, {300, 200, 320, 240}), 0);
    EXPECT_TRUE(recorder_->settles(10));  // and quiet again
    EXPECT_EQ(recorder_->stopCount(), 0u);
}

TEST_F(StreamTest, AFrameThatIsHeldIsNeverWrittenAgain) {
    auto stream = startStream();
    const auto held = recorder_->next(FrameStatus::complete);
    ASSERT_TRUE(held && held->image);
    // The bytes are copied, since a second reference to the image would change along with it.
    // `held` keeps its own reference to the buffer even after the recorder lets go of its one.
    const std::vector<std::uint8_t> before(
        held->image->baseAddress(),
        held->image->baseAddress() + held->image->bytesPerRow() * held->image->height());
    // The composition's left edge goes through 100, 140, 180 and 220. Each frame returned here is
    // released at once, so its buffer can be used again while the held one stays taken.
    for (int i = 0; i < 4; ++i) {
        viewer_->moveComposition({100 + 40 * i, 80, 400, 300});
        ASSERT_TRUE(recorder_->next(FrameStatus::complete));
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), held->image->baseAddress()));
}

// Under a colour profile of the screen, the parts drawn anew are brought into sRGB, and only
// they: the parts kept were brought over when they were drawn.
TEST_F(StreamTest, FramesUnderAScreenProfileShowSmallChangesLikeAScreenshot) {
    XClient(server_->display()).setRootIccProfile(kelm::test::linearRGBProfile());
    auto stream = startStream();
    ASSERT_TRUE(recorder_->next(FrameStatus::complete));
    expectPaintsShownLikeAScreenshot(*recorder_, *viewer_, *platform_, false);
}

TEST_F(StreamTest, TheStopNoticeArrivesWhenTheViewerExits) {
    auto stream = startStream();
    ASSERT_TRUE(recorder_->next(FrameStatus::complete));
    // The stream is still running here, so the notice comes from the viewer's exit and not from a
    // stop the test asked for.
    viewer_->exit();
    const auto notice = recorder_->stopNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->domain(), platform::kX11ErrorDomain);
}

TEST_F(StreamTest, TheStopNoticeArrivesWhenTheDisplayGoesAway) {
    auto stream = startStream();
    ASSERT_TRUE(recorder_->next(FrameStatus::complete));
    // The viewer is a client of this server, so it goes first.
    viewer_.reset();
    server_->stop();
    EXPECT_TRUE(recorder_->stopNotice());
}

// A sample whose delivery had already begun may still finish after stopCapture returns or
// the stream is dropped (so at most one more arrives); none starts afterwards, whatever happens
// on the screen, and no stop notice comes.
TEST_F(StreamTest, NothingArrivesAfterStopCaptureNorAfterTheStreamIsDropped) {
    auto stream = startStream();
    ASSERT_TRUE(recorder_->next(FrameStatus::complete));
    bool stopped = false;
    // The flag is read right after the call, so the handler must have run, without an error, by
    // the time stopCapture returns.
    stream->stopCapture([&](auto error) { stopped = !error; });
    EXPECT_TRUE(stopped);
    const std::size_t count = recorder_->frameCount();
    viewer_->moveComposition({300, 200, 100, 100});
    std::this_thread::sleep_for(200ms);  // time to deliver several frames, if it wrongly did
    EXPECT_LE(recorder_->frameCount(), count + 1);

    auto second = startStream();
    ASSERT_TRUE(recorder_->next(FrameStatus::complete));
    // Dropped without stopCapture: releasing the test's reference alone has to end delivery.
    second.reset();
    const std::size_t after = recorder_->frameCount();
    // On a running stream this exit would bring a stop notice. The recorder serves both streams,
    // so the zero below covers each of them.
    viewer_->exit();
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(recorder_->frameCount(), after + 1);
    EXPECT_EQ(recorder_->stopCount(), 0u);
}

TEST_F(StreamTest, RefusesAudioOutputsAndAStartOnAMissingDisplay) {
    platform::ContentFilter filter;
    // No display has this id. Creating the stream still succeeds; the missing display is reported
    // only at the start.
    filter.display = {987654, {0, 0, 1280, 800}, 1280, 800};
    platform::StreamConfiguration configuration;
    configuration.width = 1280;
    configuration.height = 800;
    auto stream = platform_->createStream(filter, configuration, recorder_);
    EXPECT_THROW(stream->addStreamOutput(recorder_, platform::StreamOutputType::audio),
                 platform::PlatformError);
    // The outer optional tells whether the handler ran, the inner one whether it got an error, so
    // the outer is asserted before it is dereferenced.
    std::optional<std::optional<platform::PlatformError>> started;
    stream->startCapture([&](auto error) { started = error; });
    ASSERT_TRUE(started);
    EXPECT_TRUE(*started);
}

}  // namespace
}  // namespace kelm::x11test
