#include "capture/capture.h"

#include <thread>
#include <utility>

#include "capture/bounded.h"
#include "capture/platform_answer.h"
#include "capture/stream_settings.h"
#include "capture/timeout.h"
#include "request/failure.h"
#include "runtime/worker.h"

namespace kelm {

using namespace kelm::platform;

namespace {

// How long a stream started for a single grab (no screenshot service) is kept warm.
constexpr double kOnDemandStreamSeconds = 20;
// A stream stops at the earliest this long after the latest warm.
constexpr double kShortestStreamSeconds = 1;

}  // namespace

struct Capture::StartedStream {
    StreamLease lease;
    CaptureTarget target;
};

std::shared_ptr<Capture> Capture::create(PlatformRef platform) {
    return create(std::move(platform), Limits{});
}

std::shared_ptr<Capture> Capture::create(PlatformRef platform, Limits limits) {
    return std::make_shared<Capture>(Made{}, std::move(platform), limits);
}

Capture::Capture(Made, PlatformRef platform, Limits limits)
    : platform_(std::move(platform)),
      windowListImage_(platform_->windowListImageFunction()),
      limits_(limits) {}

bool Capture::permissionGranted() {
    return platform_->preflightScreenCaptureAccess();
}

bool Capture::requestPermission() {
    return platform_->requestScreenCaptureAccess();
}

bool Capture::streaming() const {
    std::lock_guard guard(lock_);
    return stream_ != nullptr;
}

ProcessId Capture::streamPid() const {
    std::lock_guard guard(lock_);
    return streamPid_;
}

std::optional<CaptureTarget> Capture::target() const {
    std::lock_guard guard(lock_);
    return target_;
}

void Capture::warm(ProcessId pid, double seconds) {
    {
        std::unique_lock guard(lock_);
        if (stream_ && streamPid_ == pid) {
            guard.unlock();
            scheduleStop(seconds);
            return;
        }
    }
    stopStream();

    std::weak_ptr<Capture> self = weak_from_this();
    StartedStream started =
        withTimeout(limits_.streamStart, "The screen stream", [platform = platform_, self, pid] {
            CaptureTarget target = resolveTarget(*platform, pid);
            StreamRef stream = platform->createStream(
                target.filter, streamConfiguration(target.width, target.height), self);
            StreamLease owned(stream);
            stream->addStreamOutput(self, StreamOutputType::screen);
            if (auto error = awaitPlatformError(
                    [&](auto completion) { stream->startCapture(std::move(completion)); })) {
                throw std::move(*error);
            }
            return StartedStream{std::move(owned), std::move(target)};
        });

    StreamRef displaced;
    {
        std::lock_guard guard(lock_);
        displaced = std::exchange(stream_, started.lease.take());
        streamPid_ = pid;
        target_ = std::move(started.target);
    }
    // Another warm stored its stream while this one started; it has no owner any more.
    stopQuietly(displaced);
    scheduleStop(seconds);
}

void Capture::scheduleStop(double seconds) {
    std::weak_ptr<Capture> self = weak_from_this();
    runtime::TimerHandle timer = runtime::TimerService::shared().after(
        std::chrono::duration<double>(boundedSeconds(seconds, kShortestStreamSeconds)), [self] {
            if (auto capture = self.lock()) {
                capture->stopStream();
            }
        });
    std::lock_guard guard(lock_);
    stopTimer_.cancel();
    stopTimer_ = std::move(timer);
}

void Capture::stopStream() {
    StreamRef stopping;
    {
        std::lock_guard guard(lock_);
        stopping = std::move(stream_);
        stream_ = nullptr;
        latest_ = nullptr;
        stopTimer_.cancel();
        stopTimer_ = {};
    }
    stopQuietly(stopping);
}

CapturedFrame Capture::frame(ProcessId pid) {
    if (auto streamed = latestFrame(pid)) {
        return std::move(*streamed);
    }
    if (auto fromWindows = windowServerFrame(pid, std::nullopt)) {
        return {std::move(fromWindows->frame), fromWindows->scale, "windows"};
    }
    if (platform_->screenshotServiceAvailable()) {
        return screenshot(pid);
    }
    return firstFrameOfNewStream(pid);
}

std::optional<WindowServerFrame> Capture::windowServerFrame(ProcessId pid,
                                                            std::optional<Rect> around) {
    return kelm::windowServerFrame(*platform_, windowListImage_, pid, around);
}

std::optional<CapturedFrame> Capture::latestFrame(std::optional<ProcessId> pid) const {
    std::lock_guard guard(lock_);
    if (pid && !(stream_ && streamPid_ == *pid)) {
        return std::nullopt;
    }
    if (!latest_ || !target_) {
        return std::nullopt;
    }
    return CapturedFrame{Frame::buffer(latest_), target_->scale, "stream"};
}

CapturedFrame Capture::screenshot(ProcessId pid) {
    return withTimeout(limits_.screenshot, "The screen capture", [platform = platform_, pid] {
        const CaptureTarget target = resolveTarget(*platform, pid);
        Result<SampleBufferRef> answer = awaitPlatform<SampleBufferRef>([&](auto completion) {
            platform->captureScreenshot(target.filter,
                                        streamConfiguration(target.width, target.height),
                                        std::move(completion));
        });
        if (auto* error = std::get_if<PlatformError>(&answer)) {
            throw std::move(*error);
        }
        const SampleBufferRef& sample = std::get<SampleBufferRef>(answer);
        if (!sample || !sample->imageBuffer) {
            throw GrabFailure::noFrame();
        }
        return CapturedFrame{Frame::buffer(sample->imageBuffer), target.scale, "screenshot"};
    });
}

CapturedFrame Capture::firstFrameOfNewStream(ProcessId pid) {
    warm(pid, kOnDemandStreamSeconds);
    const auto deadline = deadlineAfter(limits_.firstStreamFrame);
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw GrabFailure::noFrame();
        }
        // Whatever the stored stream delivers counts, even if another warm has replaced it.
        if (auto streamed = latestFrame(std::nullopt)) {
            return std::move(*streamed);
        }
        std::this_thread::sleep_for(limits_.framePoll);
    }
}

void Capture::streamDidOutputSampleBuffer(Stream&, const SampleBufferRef& sample,
                                          StreamOutputType type) {
    if (type != StreamOutputType::screen || !sample || !sample->valid || !sample->attachments ||
        sample->attachments->empty()) {
        return;
    }
    const std::optional<std::int64_t>& status = sample->attachments->front().status;
    if (status != static_cast<std::int64_t>(FrameStatus::complete) || !sample->imageBuffer) {
        return;
    }
    std::lock_guard guard(lock_);
    latest_ = sample->imageBuffer;
}

void Capture::streamDidStopWithError(Stream& stream, const PlatformError&) {
    StreamRef stopped;
    {
        std::lock_guard guard(lock_);
        if (stream_.get() != &stream || !stream_) {
            return;
        }
        stopped = std::move(stream_);
        stream_ = nullptr;
        latest_ = nullptr;
    }
    // The stream is still inside this call; let go of it elsewhere so it never has to end on
    // its own thread.
    runtime::spawn([stopped = std::move(stopped)] {});
}

}  // namespace kelm
