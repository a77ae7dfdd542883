#pragma once

// A stream test's view of what a stream delivers, and a fixture with the sample viewer on a
// private server ready to stream.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "x11_fixture.h"

namespace kelm::x11test {

using namespace std::chrono_literals;
using platform::FrameStatus;

// How long a wait for something a stream must deliver may take before the test gives up: a
// guard against a hang, long enough for a loaded machine, never a speed limit.
inline constexpr std::chrono::milliseconds kDeliveryLimit = 60s;

// Collects what a stream delivers and the stop notice it gives.
class Recorder : public platform::StreamOutput, public platform::StreamDelegate {
  public:
    struct Frame {
        std::int64_t status = -1;
        platform::PixelBufferRef image;
    };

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
    std::optional<Frame> next(FrameStatus status,
                              std::chrono::milliseconds timeout = kDeliveryLimit) {
        std::unique_lock guard(lock_);
        std::optional<Frame> found;
        changed_.wait_for(guard, timeout, [&] {
            for (; seen_ < frames_.size(); ++seen_) {
                if (frames_[seen_].status == static_cast<std::int64_t>(status)) {
                    found = frames_[seen_++];
                    return true;
                }
            }
            return false;
        });
        // Frames handed out or passed over are only counted, not kept, so that the ring stays
        // free: a stream drops frames while all its buffers are held. Those not looked at yet
        // keep their images: a frame that came in just behind this one is the one a caller
        // waits for next.
        for (std::size_t i = 0; i < seen_; ++i) {
            frames_[i].image.reset();
        }
        return found;
    }
    // Waits until `count` idle frames came in a row, as after everything has settled.
    bool settles(int count, std::chrono::milliseconds timeout = kDeliveryLimit) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] {
            int run = 0;
            for (const auto& f : frames_) {
                run = f.status == static_cast<std::int64_t>(FrameStatus::idle) ? run + 1 : 0;
            }
            if (run >= count) {
                seen_ = frames_.size();
                for (auto& f : frames_) {
                    f.image.reset();
                }
                return true;
            }
            return false;
        });
    }
    std::optional<platform::PlatformError> stopNotice(
        std::chrono::milliseconds timeout = kDeliveryLimit) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, timeout, [&] { return !stops_.empty(); });
        return stops_.empty() ? std::nullopt : std::optional(stops_.front());
    }
    std::optional<std::int64_t> firstStatus() {
        std::lock_guard guard(lock_);
        return frames_.empty() ? std::nullopt : std::optional(frames_.front().status);
    }
    std::size_t completeCount() {
        std::lock_guard guard(lock_);
        return static_cast<std::size_t>(
            std::count_if(frames_.begin(), frames_.end(), [](const Frame& f) {
                return f.status == static_cast<std::int64_t>(FrameStatus::complete);
            }));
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
    std::size_t seen_ = 0;
    std::vector<platform::PlatformError> stops_;
};

// Starts a stream of one application on the first display, at the display's size, feeding
// `recorder`.
inline platform::StreamRef startStreamOf(platform::Platform& platform, pid_t pid,
                                         const std::shared_ptr<Recorder>& recorder) {
    platform::ShareableContent content;
    platform.getShareableContent(
        true, true, [&](auto r) { content = std::get<platform::ShareableContent>(std::move(r)); });
    platform::ContentFilter filter;
    filter.display = content.displays.at(0);
    filter.includedApplications = {{static_cast<platform::ProcessId>(pid), {}}};
    platform::StreamConfiguration configuration;
    configuration.width = filter.display.width;
    configuration.height = filter.display.height;
    auto stream = platform.createStream(filter, configuration, recorder);
    stream->addStreamOutput(recorder, platform::StreamOutputType::screen);
    std::optional<std::optional<platform::PlatformError>> started;
    stream->startCapture([&](auto error) { started = error; });
    EXPECT_TRUE(started && !*started);
    return stream;
}

// The pixels of a frame's composition (at `at`, in display coordinates) that differ from the
// test pattern.
inline std::int64_t frameMismatches(const platform::PixelBufferRef& image, const Area& at) {
    return patternMismatches(
        [&](auto x, auto y) { return bgrxAt(image->baseAddress(), image->bytesPerRow(), x, y); },
        at);
}

// Waits for a complete frame that shows the viewer's composition whole where the viewer is now.
// A frame may be taken between the requests of a repaint, or just before a window manager moves
// the window (weston does so for X windows at their next frame), so frames are checked until
// one shows it. The viewer's place is read anew on every turn and the latest frame checked
// again, since a move seen late brings no further frame.
inline std::optional<Recorder::Frame> awaitComposition(Recorder& recorder, SampleViewer& viewer) {
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryLimit;
    std::optional<Recorder::Frame> latest;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto frame = recorder.next(FrameStatus::complete, 250ms); frame && frame->image) {
            latest = std::move(frame);
        }
        viewer.locate();
        if (latest && frameMismatches(latest->image, viewer.compositionOnScreen()) == 0) {
            return latest;
        }
    }
    return std::nullopt;
}

class StreamTest : public X11Test {
  protected:
    void SetUp() override {
        startServer();
        viewer_ = startViewer({0, 0, 900, 600}, {100, 80, 400, 300});
    }

    platform::StreamRef startStream() {
        return startStreamOf(*platform_, viewer_->pid(), recorder_);
    }

    static std::int64_t mismatches(const platform::PixelBufferRef& image, const Area& at) {
        return frameMismatches(image, at);
    }

    std::unique_ptr<SampleViewer> viewer_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

}  // namespace kelm::x11test
