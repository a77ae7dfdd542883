#pragma once

// A stream test's view of what a stream delivers, and a fixture with the sample viewer on a
// private server ready to stream.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>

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
        [&](auto x, auto y) { return bgraAt(image->baseAddress(), image->bytesPerRow(), x, y); },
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

// A frame of the display composed afresh, as a screenshot of the viewer's windows gives it; null
// when none came.
inline platform::PixelBufferRef screenshotOf(platform::Platform& platform, SampleViewer& viewer) {
    platform::ContentFilter filter;
    platform.getShareableContent(true, true, [&](auto result) {
        filter.display = std::get<platform::ShareableContent>(result).displays.at(0);
    });
    filter.includedApplications = {{static_cast<platform::ProcessId>(viewer.pid()), {}}};
    platform::StreamConfiguration configuration;
    configuration.width = filter.display.width;
    configuration.height = filter.display.height;
    const auto answer = whileStill(viewer, [&] {
        std::optional<platform::Result<platform::SampleBufferRef>> result;
        platform.captureScreenshot(filter, configuration, [&](auto r) { result = std::move(r); });
        return result;
    });
    if (!answer || !std::holds_alternative<platform::SampleBufferRef>(*answer)) {
        return nullptr;
    }
    return std::get<platform::SampleBufferRef>(*answer)->imageBuffer;
}

// The pixels at which two frames of the same size differ.
inline std::int64_t differences(const platform::PixelBuffer& a, const platform::PixelBuffer& b) {
    std::int64_t count = 0;
    for (std::int64_t y = 0; y < a.height(); ++y) {
        for (std::int64_t x = 0; x < a.width(); ++x) {
            count += bgraAt(a.baseAddress(), a.bytesPerRow(), x, y) !=
                     bgraAt(b.baseAddress(), b.bytesPerRow(), x, y);
        }
    }
    return count;
}

// A stream's buffer that is written again is drawn anew only where something changed since its
// last frame. Small paints at the corners and edges of a 900 x 600 viewer window and inside its
// composition, each frame caught while the one before is still held so that the buffers take
// turns: every frame must show what a screenshot composed afresh shows, the paints before it
// included. On a screen in sRGB the screenshot shows each paint in the viewer's own colour.
inline void expectPaintsShownLikeAScreenshot(Recorder& recorder, SampleViewer& viewer,
                                             platform::Platform& platform, bool screenInSrgb) {
    const Area spots[] = {{0, 0, 7, 5},     {893, 0, 7, 9},     {0, 594, 11, 6},
                          {893, 595, 7, 5}, {200, 150, 40, 30}, {451, 301, 1, 1}};
    std::optional<Recorder::Frame> held;
    for (const Area& spot : spots) {
        std::istringstream answer(viewer.command("paint " + geometry(spot)));
        std::string ok;
        int r = 0, g = 0, b = 0;
        ASSERT_TRUE(answer >> ok >> r >> g >> b && ok == "ok");
        // weston places a window at its next frame, which may be the one of this paint: the
        // latest frame is checked where the viewer is now, beside a screenshot taken then, and
        // again on every turn, since a move seen late brings no further frame.
        std::optional<Recorder::Frame> frame;
        std::optional<Recorder::Frame> latest;
        platform::PixelBufferRef fresh;
        sample::Rgb shown;
        const auto deadline = std::chrono::steady_clock::now() + kDeliveryLimit;
        while (!frame && std::chrono::steady_clock::now() < deadline) {
            if (auto next = recorder.next(FrameStatus::complete, 250ms); next && next->image) {
                latest = std::move(next);
            }
            const Area window = viewer.locate();
            fresh = latest ? screenshotOf(platform, viewer) : nullptr;
            const auto spotOf = [&](const platform::PixelBuffer& image) {
                return bgraAt(image.baseAddress(), image.bytesPerRow(),
                              window.x + spot.x + spot.width - 1,
                              window.y + spot.y + spot.height - 1);
            };
            if (fresh && spotOf(*latest->image) == spotOf(*fresh) && viewer.locate() == window) {
                shown = spotOf(*fresh);
                frame = latest;
            }
        }
        ASSERT_TRUE(frame && fresh) << "no frame showed the paint at " << geometry(spot);
        if (screenInSrgb) {
            EXPECT_EQ(shown,
                      (sample::Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                   static_cast<std::uint8_t>(b)}));
        }
        EXPECT_EQ(differences(*frame->image, *fresh), 0) << "after the paint at " << geometry(spot);
        held = std::move(frame);
    }
    EXPECT_EQ(recorder.stopCount(), 0u);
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
