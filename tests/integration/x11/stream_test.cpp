// Streams of the X11 backend: DAMAGE-driven frames, idle ones, the ring, and stop notices.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "x11_fixture.h"

namespace kelm::x11test {
namespace {

using namespace std::chrono_literals;
using platform::FrameStatus;

// Collects what a stream delivers and the stop notice it gives.
class Recorder : public platform::StreamOutput, public platform::StreamDelegate {
  public:
    // The status is the raw number from the attachment, so comparisons cast FrameStatus to
    // std::int64_t. While image is set, it holds one of the stream's buffers.
    struct Frame {
        std::int64_t status = -1;
        platform::PixelBufferRef image;
    };

    // Both callbacks append under the lock and then notify. The waiting methods check their
    // condition under the same lock, so a frame or notice that came before the wait began still
    // counts.
    void streamDidOutputSampleBuffer(platform::Stream&, const platform::SampleBufferRef& sample,
                                     platform::StreamOutputType type) override {
        std::lock_guard guard(lock_);
        EXPECT_EQ(type, platform::StreamOutputType::screen);
        frames_.push_back({sample->attachments.value().at(0).status.value(), sample->imageBuffer});
        changed_.notify_all();
    }
    void streamDidStopWithError(platform::Stream&, const platform::PlatformError& error) override {
        std::lock_guard guard(lock_);
        stops_.push_back(error);
        changed_.notify_all();
    }

    // Waits for the next frame with the status after those seen so far; keeps its image.
    std::optional<Frame> next(FrameStatus status, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock guard(lock_);
        std::optional<Frame> found;
        // Looks on from seen_ and passes over frames of other statuses for good. With complete,
        // idle, complete, the first call for complete takes index 0, and the second skips 1 and
        // takes 2. On a timeout seen_ is at the end and found stays empty.
        changed_.wait_for(guard, timeout, [&] {
            for (; seen_ < frames_.size(); ++seen_) {
                if (frames_[seen_].status == static_cast<std::int64_t>(status)) {
                    found = frames_[seen_++];
                    return true;
                }
            }
            return false;
        });
        // Frames are only counted, not kept, so that the ring stays free: a stream drops
        // frames while all its buffers are held.
        for (auto& f : frames_) {
            // found has its own reference, so the caller's image outlives this.
            f.image.reset();
        }
        return found;
    }
    // Waits until `count` idle frames came in a row, as after everything has settled.
    bool settles(int count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] {
            // The run is counted afresh over all frames at each check, and any other status sets
            // it back to 0: idle, idle, complete, idle gives 1. Idle frames from before the call
            // count too.
            int run = 0;
            for (const auto& f : frames_) {
                run = f.status == static_cast<std::int64_t>(FrameStatus::idle) ? run + 1 : 0;
            }
            if (run >= count) {
                // From here next() looks only at frames that come after the quiet spell, so an
                // older complete frame is not mistaken for the result of a change made now.
                seen_ = frames_.size();
                for (auto& f : frames_) {
                    f.image.reset();
                }
                return true;
            }
            return false;
        });
    }
    std::optional<platform::PlatformError> stopNotice(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, timeout, [&] { return !stops_.empty(); });
        return stops_.empty() ? std::nullopt : std::optional(stops_.front());
    }
    std::optional<std::int64_t> firstStatus() {
        std::lock_guard guard(lock_);
        return frames_.empty() ? std::nullopt : std::optional(frames_.front().status);
    }
    std::size_t frameCount() {
        std::lock_guard guard(lock_);
        return frames_.size();
    }
    std::size_t stopCount() {
        std::lock_guard guard(lock_);
        return stops_.size();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    // Index of the first frame not yet looked at. frames_ only grows, even when images are
    // released, so the index stays valid.
    std::size_t seen_ = 0;
    std::vector<platform::PlatformError> stops_;
};

class StreamTest : public X11Test {
  protected:
    void SetUp() override {
        startServer();
        // The window is at the origin, so composition coordinates, which count from the window's
        // corner, are also those of the captured image.
        viewer_ = startViewer({0, 0, 900, 600}, {100, 80, 400, 300});
    }

    // Needs the server and the viewer running. The results of both handlers are read right after
    // the calls, so the handlers must have run before the calls return.
    platform::StreamRef startStream() {
        platform::ShareableContent content;
        platform_->getShareableContent(true, true, [&](auto r) {
            content = std::get<platform::ShareableContent>(std::move(r));
        });
        platform::ContentFilter filter;
        filter.display = content.displays.at(0);
        filter.includedApplications = {{static_cast<platform::ProcessId>(viewer_->pid()), {}}};
        platform::StreamConfiguration configuration;
        // The frame is as large as the display, so one image pixel is one screen pixel and the
        // pattern can be compared unscaled.
        configuration.width = filter.display.width;
        configuration.height = filter.display.height;
        auto stream = platform_->createStream(filter, configuration, recorder_);
        stream->addStreamOutput(recorder_, platform::StreamOutputType::screen);
        // The outer optional tells whether the handler ran, the inner one whether it was given an
        // error. Success is an outer value with an empty inner one.
        std::optional<std::optional<platform::PlatformError>> started;
        stream->startCapture([&](auto error) { started = error; });
        EXPECT_TRUE(started && !*started);
        return stream;
    }

    static std::int64_t mismatches(const platform::PixelBufferRef& image, const Area& at) {
        return patternMismatches(
            [&](auto x, auto y) {
                return bgrxAt(image->baseAddress(), image->bytesPerRow(), x, y);
            },
            at);
    }

    std::unique_ptr<SampleViewer> viewer_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(StreamTest, DeliversCompleteFramesAfterAChangeAndIdleOnesWhileNothingChanges) {
    auto stream = startStream();
    const auto first = recorder_->next(FrameStatus::complete);
    ASSERT_TRUE(first && first->image);
    EXPECT_EQ(first->image->width(), 1280);
    EXPECT_EQ(first->image->pixelFormat(), platform::kPixelFormatBGRA);
    EXPECT_EQ(mismatches(first->image, {100, 80, 400, 300}), 0);

    ASSERT_TRUE(recorder_->settles(10));
    viewer_->moveComposition({300, 200, 320, 240});
    const auto changed = recorder_->next(FrameStatus::complete);
    ASSERT_TRUE(changed && changed->image);
    EXPECT_EQ(mismatches(changed->image, {300, 200, 320, 240}), 0);
    EXPECT_TRUE(recorder_->settles(10));  // and quiet again
    EXPECT_EQ(recorder_->stopCount(), 0u);
}

// A large display, where a frame is 14 MB.
class LargeScreenStreamTest : public StreamTest {
  protected:
    // Replaces the base set-up without calling it, so that only the large server is started.
    void SetUp() override {
        startServer({2560, 1440, 24, {}});
        viewer_ = startViewer({0, 0, 2520, 1400}, {200, 120, 1920, 1080});
    }
};

// A stream is started for a grab that is about to come, so its first frame is wanted at once:
// it must not wait for memory the stream does not need yet, nor be copied twice.
TEST_F(LargeScreenStreamTest, TheFirstFrameArrivesCompleteRightAfterTheStart) {
    auto stream = startStream();
    const auto first = recorder_->next(FrameStatus::complete, 250ms);
    ASSERT_TRUE(first && first->image) << "no complete frame within 250 ms of the start";
    // next() passes over frames of other statuses, so an idle frame ahead of the complete one
    // would show only here.
    EXPECT_EQ(recorder_->firstStatus(), static_cast<std::int64_t>(FrameStatus::complete));
    EXPECT_EQ(first->image->width(), 2560);
    EXPECT_EQ(mismatches(first->image, {200, 120, 1920, 1080}), 0);
}

TEST_F(StreamTest, AFrameThatIsHeldIsNeverWrittenAgain) {
    auto stream = startStream();
    // held keeps its buffer through the whole test, while the images of the later frames are let
    // go at once, so the stream has buffers to go on with.
    const auto held = recorder_->next(FrameStatus::complete);
    ASSERT_TRUE(held && held->image);
    const std::vector<std::uint8_t> before(
        held->image->baseAddress(),
        held->image->baseAddress() + held->image->bytesPerRow() * held->image->height());
    // x runs through 100, 140, 180 and 220. The first is where the composition already is, and a
    // complete frame is awaited for that step too.
    for (int i = 0; i < 4; ++i) {
        viewer_->moveComposition({100 + 40 * i, 80, 400, 300});
        ASSERT_TRUE(recorder_->next(FrameStatus::complete));
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), held->image->baseAddress()));
}

TEST_F(StreamTest, TheStopNoticeArrivesWhenTheViewerExits) {
    auto stream = startStream();
    ASSERT_TRUE(recorder_->next(FrameStatus::complete));
    viewer_->exit();
    const auto notice = recorder_->stopNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->domain(), platform::kX11ErrorDomain);
}

TEST_F(StreamTest, TheStopNoticeArrivesWhenTheDisplayGoesAway) {
    auto stream = startStream();
    ASSERT_TRUE(recorder_->next(FrameStatus::complete));
    viewer_.reset();
    server_->stop();
    EXPECT_TRUE(recorder_->stopNotice());
}

TEST_F(StreamTest, NothingArrivesAfterStopCaptureNorAfterTheStreamIsDropped) {
    auto stream = startStream();
    ASSERT_TRUE(recorder_->next(FrameStatus::complete));
    bool stopped = false;
    // stopped is true only if the handler has run without an error by the time the call returns.
    // Frames that arrive after that are late ones.
    stream->stopCapture([&](auto error) { stopped = !error; });
    EXPECT_TRUE(stopped);
    const std::size_t count = recorder_->frameCount();
    viewer_->moveComposition({300, 200, 100, 100});
    // Nothing signals that no frame came, so the test makes a change that a running stream would
    // deliver and waits a fixed time.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder_->frameCount(), count);

    auto second = startStream();
    ASSERT_TRUE(recorder_->next(FrameStatus::complete));
    // There is no stopCapture here: dropping the reference alone has to end delivery. With a live
    // stream, the viewer's exit below would bring a stop notice.
    second.reset();
    const std::size_t after = recorder_->frameCount();
    viewer_->exit();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorder_->frameCount(), after);
    EXPECT_EQ(recorder_->stopCount(), 0u);
}

TEST_F(StreamTest, RefusesAudioOutputsAndAStartOnAMissingDisplay) {
    platform::ContentFilter filter;
    filter.display = {987654, {0, 0, 1280, 800}, 1280, 800};
    platform::StreamConfiguration configuration;
    configuration.width = 1280;
    configuration.height = 800;
    // Creating a stream for a display that is not there succeeds. The audio output is refused by
    // an exception, the missing display through the start handler.
    auto stream = platform_->createStream(filter, configuration, recorder_);
    EXPECT_THROW(stream->addStreamOutput(recorder_, platform::StreamOutputType::audio),
                 platform::PlatformError);
    std::optional<std::optional<platform::PlatformError>> started;
    stream->startCapture([&](auto error) { started = error; });
    ASSERT_TRUE(started);
    EXPECT_TRUE(*started);
}

}  // namespace
}  // namespace kelm::x11test
