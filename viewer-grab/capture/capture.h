#pragma once

// The one capture object of the helper.
//
//   auto capture = Capture::create(platform);        // once, at start-up
//   capture->permissionGranted();                     // "status"; requestPermission() asks
//   capture->warm(pid, seconds);                      // keep a live stream for pid warm
//   CapturedFrame f = capture->frame(pid);            // the best current frame, with its
//                                                     // scale and source name
//   capture->windowServerFrame(pid, rect);            // a region around a remembered rect
//   capture->stopStream(); capture->streaming();
//
// Everything may be called from any number of workers at once. warm and frame block their
// worker while the platform answers (bounded by time limits where a platform answer may never
// come); failures are thrown as GrabFailure or platform::PlatformError.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/thread_safety.h"
#include "capture/frame.h"
#include "capture/target.h"
#include "capture/window_server_frame.h"
#include "platform/platform.h"
#include "runtime/timer_service.h"

namespace kelm {

// A frame for one grab: its image, the display's pixels per point, and where it came from
// ("stream", "windows" or "screenshot").
struct CapturedFrame {
    Frame frame;
    double scale = 0;
    std::string source;
};

class Capture final : public platform::StreamOutput,
                      public platform::StreamDelegate,
                      public std::enable_shared_from_this<Capture> {
  public:
    // The time limits, measured on the clock of the capture's timers. Tests shorten them; the
    // helper uses these values.
    struct Limits {
        double streamStart = 3.0;       // seconds for a stream to start
        double screenshot = 1.5;        // seconds for one screenshot
        double firstStreamFrame = 1.0;  // seconds to wait for the first frame of a new stream
    };

    static std::shared_ptr<Capture> create(platform::PlatformRef platform);
    static std::shared_ptr<Capture> create(platform::PlatformRef platform, Limits limits);
    // With the stop timer scheduled on `timers`, and the limits measured on its clock; both
    // must outlive the capture.
    static std::shared_ptr<Capture> create(platform::PlatformRef platform, Limits limits,
                                           runtime::Timers& timers);

    // Whether this process may record the screen (never asks), and asking for it.
    bool permissionGranted();
    bool requestPermission();

    // Whether a live stream is kept.
    bool streaming() const;

    // Keeps a live stream of pid's windows for `seconds` more (at least 1 second), starting one
    // when none runs for pid. Throws what resolving the target, adding the output or starting
    // the stream throws, or GrabFailure::timeout("The screen stream"). Warms for a pid whose
    // stream is being started share that start and its outcome instead of starting another.
    void warm(platform::ProcessId pid, double seconds);

    // Stops the live stream, if any, and has the platform let go of what it keeps open between
    // screenshots (a stream is about to replace it, or capture is over); never fails.
    void stopStream();

    // A current frame of pid's windows from the best source: a warm stream's latest frame, the
    // window server, a screenshot, or where there is no screenshot service a stream started
    // for it. `listing` as for windowServerFrame.
    CapturedFrame frame(platform::ProcessId pid, GrabListing* listing = nullptr);

    // The window server's image of pid's windows, or with `around` of the area around it; the
    // window list taken from `listing` or kept in it (see kelm::windowServerFrame).
    std::optional<WindowServerFrame> windowServerFrame(platform::ProcessId pid,
                                                       std::optional<Rect> around,
                                                       GrabListing* listing = nullptr);

    // What the last stream was made for; kept after it stops.
    platform::ProcessId streamPid() const;
    std::optional<CaptureTarget> target() const;

    // Called by the platform's streams. Only the stored stream's frames count (and those of a
    // stream being started, once it is stored): a late frame of a stream that was stopped or
    // displaced never becomes the frame of another process.
    void streamDidOutputSampleBuffer(platform::Stream& stream,
                                     const platform::SampleBufferRef& sample,
                                     platform::StreamOutputType type) override;
    void streamDidStopWithError(platform::Stream& stream,
                                const platform::PlatformError& error) override;

  private:
    struct StartedStream;
    struct Start;
    // Only create makes captures: streams and the stop timer refer to it weakly.
    struct Made {
        explicit Made() = default;
    };

  public:
    Capture(Made, platform::PlatformRef platform, Limits limits, runtime::Timers& timers);

  private:
    void startStream(platform::ProcessId pid, double seconds, const std::shared_ptr<Start>& start);
    void endStart(platform::ProcessId pid, const std::shared_ptr<Start>& start,
                  std::exception_ptr failure);
    // Waits until `start` ends; throws its failure.
    void awaitStart(const Start& start);
    void noteStarting(Start& start, const platform::StreamRef& stream);
    // Arms the stop timer for `stream`; false (and nothing armed) when it is no longer stored.
    bool armStopTimer(const platform::StreamRef& stream, double seconds);
    void stopTimerFired(const std::weak_ptr<platform::Stream>& armedFor, std::uint64_t timer);
    CapturedFrame screenshot(platform::ProcessId pid);
    CapturedFrame firstFrameOfNewStream(platform::ProcessId pid);
    std::optional<CapturedFrame> latestFrame(platform::ProcessId pid) const;
    std::optional<CapturedFrame> latestFrameHeld(platform::ProcessId pid) const REQUIRES(lock_);

    const platform::PlatformRef platform_;
    const platform::WindowListImageFunction windowListImage_;
    const Limits limits_;
    runtime::Timers& timers_;
    const runtime::Clock& clock_;

    // Guards the fields below. Never held across a wait, except the wait for a first frame,
    // which lets go of it while it waits.
    mutable Mutex lock_;
    platform::PixelBufferRef latest_ GUARDED_BY(lock_);  // only ever a frame of stream_
    std::condition_variable frameArrived_;  // notified whenever latest_ becomes a frame
    platform::StreamRef stream_ GUARDED_BY(lock_);
    platform::ProcessId streamPid_ GUARDED_BY(lock_) = 0;
    runtime::TimerHandle stopTimer_ GUARDED_BY(lock_);
    // The armed timer's number; 0 when none is armed.
    std::uint64_t stopTimerId_ GUARDED_BY(lock_) = 0;
    std::uint64_t timersArmed_ GUARDED_BY(lock_) = 0;
    std::optional<CaptureTarget> target_ GUARDED_BY(lock_);
    // Starts under way.
    std::map<platform::ProcessId, std::shared_ptr<Start>> starts_ GUARDED_BY(lock_);
    std::condition_variable startEnded_;  // notified whenever a start ends
};

}  // namespace kelm
