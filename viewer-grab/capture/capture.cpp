#include "capture/capture.h"

#include <chrono>
#include <cstdint>
#include <utility>

#include "base/bounded.h"
#include "base/failure.h"
#include "capture/access.h"
#include "capture/platform_answer.h"
#include "capture/stream_settings.h"
#include "capture/timeout.h"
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

// One start of a stream for a process, shared by every warm that waits for it.
struct Capture::Start {
    // Whether the start has ended, and how it failed if it did. Guarded by the capture's lock;
    // the capture's startEnded_ is notified when it ends.
    bool ended = false;
    std::exception_ptr failure;
    // The stream being started, once made, and its newest complete frame until it is stored.
    // Guarded by the capture's lock. Kept as an address plus a weak reference, so that comparing
    // never makes the capture an owner of the stream.
    const Stream* stream = nullptr;
    std::weak_ptr<Stream> streamAlive;
    PixelBufferRef firstFrame;
};

std::shared_ptr<Capture> Capture::create(PlatformRef platform) {
    return create(std::move(platform), Limits{});
}

std::shared_ptr<Capture> Capture::create(PlatformRef platform, Limits limits) {
    return create(std::move(platform), limits, runtime::TimerService::shared());
}

std::shared_ptr<Capture> Capture::create(PlatformRef platform, Limits limits,
                                         runtime::Timers& timers) {
    return std::make_shared<Capture>(Made{}, std::move(platform), limits, timers);
}

Capture::Capture(Made, PlatformRef platform, Limits limits, runtime::Timers& timers)
    : platform_(std::move(platform)),
      windowListImage_(platform_->windowListImageFunction()),
      limits_(limits),
      timers_(timers),
      clock_(timers.clock()) {}

bool Capture::permissionGranted() {
    return platform_->preflightScreenCaptureAccess();
}

bool Capture::requestPermission() {
    return platform_->requestScreenCaptureAccess();
}

bool Capture::streaming() const {
    MutexLock guard(lock_);
    return stream_ != nullptr;
}

ProcessId Capture::streamPid() const {
    MutexLock guard(lock_);
    return streamPid_;
}

std::optional<CaptureTarget> Capture::target() const {
    MutexLock guard(lock_);
    return target_;
}

void Capture::warm(ProcessId pid, double seconds) {
    for (;;) {
        StreamRef running;
        std::shared_ptr<Start> joined;
        std::shared_ptr<Start> owned;
        {
            MutexLock guard(lock_);
            if (stream_ && streamPid_ == pid) {
                running = stream_;
            } else if (const auto found = starts_.find(pid); found != starts_.end()) {
                joined = found->second;
            } else {
                owned = std::make_shared<Start>();
                starts_.emplace(pid, owned);
            }
        }
        if (owned) {
            startStream(pid, seconds, owned);
            return;
        }
        if (joined) {
            awaitStart(*joined);  // its failure is this warm's failure too
            continue;             // its stream is stored now: re-arm it like any running one
        }
        if (armStopTimer(running, seconds)) {
            return;
        }
        // The stream was stopped or displaced meanwhile: look again.
    }
}

void Capture::startStream(ProcessId pid, double seconds, const std::shared_ptr<Start>& start) {
    try {
        stopStream();
        std::weak_ptr<Capture> self = weak_from_this();
        StartedStream started = withTimeout(
            clock_, limits_.streamStart, kScreenStreamLabel,
            [platform = platform_, self, pid, start] {
                CaptureTarget target = resolveTarget(*platform, pid, kScreenStreamLabel);
                StreamRef stream = platform->createStream(
                    target.filter, streamConfiguration(target.width, target.height), self);
                StreamLease owned(stream);
                if (auto capture = self.lock()) {
                    capture->noteStarting(*start, stream);
                }
                stream->addStreamOutput(self, StreamOutputType::screen);
                if (auto error = awaitPlatformError(
                        [&](auto completion) { stream->startCapture(std::move(completion)); })) {
                    throw std::move(*error);
                }
                return StartedStream{std::move(owned), std::move(target)};
            });

        StreamRef stored = started.lease.take();
        StreamRef displaced;
        {
            MutexLock guard(lock_);
            displaced = std::exchange(stream_, stored);
            streamPid_ = pid;
            target_ = std::move(started.target);
            // What the new stream delivered while it started; nothing of the stream before.
            latest_ = std::move(start->firstFrame);
            if (latest_) {
                frameArrived_.notify_all();
            }
            start->stream = nullptr;
            stopTimer_.cancel();
            stopTimer_ = {};
            stopTimerId_ = 0;
        }
        // Another warm stored its stream while this one started; it has no owner any more.
        stopQuietly(displaced);
        armStopTimer(stored, seconds);
        endStart(pid, start, nullptr);
    } catch (...) {
        endStart(pid, start, std::current_exception());
        throw;
    }
}

void Capture::endStart(ProcessId pid, const std::shared_ptr<Start>& start,
                       std::exception_ptr failure) {
    {
        MutexLock guard(lock_);
        if (const auto found = starts_.find(pid);
            found != starts_.end() && found->second == start) {
            starts_.erase(found);
        }
        start->stream = nullptr;
        start->firstFrame = nullptr;
        start->ended = true;
        start->failure = std::move(failure);
    }
    startEnded_.notify_all();
}

void Capture::awaitStart(const Start& start) {
    MutexLock guard(lock_);
    // The start itself is bounded by its limit, so this wait needs none of its own. It is a wait
    // on the capture's clock all the same, like every other here, so that whoever moves the
    // clock also sees the warms that share a start.
    if (!clock_.waitUntil(startEnded_, guard.native(),
                          deadlineAfter(clock_.now(), kLongestWaitSeconds),
                          [&]() REQUIRES(lock_) { return start.ended; })) {
        throw GrabFailure::timeout(kScreenStreamLabel);
    }
    if (start.failure) {
        std::rethrow_exception(start.failure);
    }
}

void Capture::noteStarting(Start& start, const StreamRef& stream) {
    MutexLock guard(lock_);
    start.stream = stream.get();
    start.streamAlive = stream;
}

bool Capture::armStopTimer(const StreamRef& stream, double seconds) {
    std::uint64_t id;
    {
        MutexLock guard(lock_);
        id = ++timersArmed_;
    }
    std::weak_ptr<Capture> self = weak_from_this();
    std::weak_ptr<Stream> armedFor = stream;
    runtime::TimerHandle timer = timers_.after(
        std::chrono::duration<double>(boundedSeconds(seconds, kShortestStreamSeconds)),
        [self, armedFor, id] {
            if (auto capture = self.lock()) {
                capture->stopTimerFired(armedFor, id);
            }
        });
    {
        MutexLock guard(lock_);
        if (stream_ && stream_ == stream) {
            stopTimer_.cancel();
            stopTimer_ = std::move(timer);
            stopTimerId_ = id;
            return true;
        }
    }
    timer.cancel();
    return false;
}

void Capture::stopTimerFired(const std::weak_ptr<Stream>& armedFor, std::uint64_t timer) {
    StreamRef stopping;
    {
        MutexLock guard(lock_);
        // A timer that was re-armed, or that belongs to a stream no longer stored, stops
        // nothing: it may fire just as a newer warm stores or re-arms a stream.
        const bool sameStream =
            stream_ && !armedFor.owner_before(stream_) && !stream_.owner_before(armedFor);
        if (timer != stopTimerId_ || !sameStream) {
            return;
        }
        stopping = std::move(stream_);
        stream_ = nullptr;
        latest_ = nullptr;
        stopTimer_ = {};
        stopTimerId_ = 0;
    }
    stopQuietly(stopping);
}

void Capture::stopStream() {
    StreamRef stopping;
    {
        MutexLock guard(lock_);
        stopping = std::move(stream_);
        stream_ = nullptr;
        latest_ = nullptr;
        stopTimer_.cancel();
        stopTimer_ = {};
        stopTimerId_ = 0;
    }
    stopQuietly(stopping);
    platform_->releaseCaptureSessions();
}

CapturedFrame Capture::frame(ProcessId pid, GrabListing* listing) {
    if (auto streamed = latestFrame(pid)) {
        return std::move(*streamed);
    }
    if (auto fromWindows = windowServerFrame(pid, std::nullopt, listing)) {
        return {std::move(fromWindows->frame), fromWindows->scale, "windows"};
    }
    if (platform_->screenshotServiceAvailable()) {
        return screenshot(pid);
    }
    return firstFrameOfNewStream(pid);
}

std::optional<WindowServerFrame> Capture::windowServerFrame(ProcessId pid,
                                                            std::optional<Rect> around,
                                                            GrabListing* listing) {
    // The window server answers at once, or busy with others a while later, or not at all
    // while another client holds it (an X server): a capture waits for it as long as it is
    // heard from, and gives it up like a screenshot once it has been silent for that long.
    // Silence is the backend's, in real time: so is the wait for it. An operation given up
    // keeps its own copy of the listing: the grab that held it may be gone.
    const auto quiet = std::chrono::milliseconds(
        limits_.screenshot > 0 ? static_cast<std::int64_t>(limits_.screenshot * 1000) : 0);
    auto [frame, listed] = withTimeout(
        runtime::Clock::steady(), limits_.screenshot, kScreenCaptureLabel,
        [platform = platform_, image = windowListImage_, pid, around,
         kept = listing != nullptr ? std::move(*listing) : GrabListing()]() mutable {
            auto imaged = kelm::windowServerFrame(*platform, image, pid, around, &kept);
            return std::pair(std::move(imaged), std::move(kept));
        },
        [platform = platform_, quiet] { return !platform->captureServiceSilent(quiet); });
    if (listing != nullptr) {
        *listing = std::move(listed);
    }
    return std::move(frame);
}

std::optional<CapturedFrame> Capture::latestFrame(ProcessId pid) const {
    MutexLock guard(lock_);
    return latestFrameHeld(pid);
}

std::optional<CapturedFrame> Capture::latestFrameHeld(ProcessId pid) const {
    if (!stream_ || streamPid_ != pid) {
        return std::nullopt;
    }
    if (!latest_ || !target_) {
        return std::nullopt;
    }
    return CapturedFrame{Frame::buffer(latest_), target_->scale, "stream"};
}

CapturedFrame Capture::screenshot(ProcessId pid) {
    return withTimeout(
        clock_, limits_.screenshot, kScreenCaptureLabel, [platform = platform_, pid] {
            const CaptureTarget target = resolveTarget(*platform, pid, kScreenCaptureLabel);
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
    const auto deadline = deadlineAfter(clock_.now(), limits_.firstStreamFrame);
    std::optional<CapturedFrame> streamed;
    MutexLock guard(lock_);
    // Only a frame of pid's stream: another warm may have replaced it meanwhile.
    if (!clock_.waitUntil(frameArrived_, guard.native(), deadline, [&]() REQUIRES(lock_) {
            return (streamed = latestFrameHeld(pid)).has_value();
        })) {
        throw GrabFailure::noFrame();
    }
    return std::move(*streamed);
}

void Capture::streamDidOutputSampleBuffer(Stream& stream, const SampleBufferRef& sample,
                                          StreamOutputType type) {
    if (type != StreamOutputType::screen || !sample || !sample->valid || !sample->attachments ||
        sample->attachments->empty()) {
        return;
    }
    const std::optional<std::int64_t>& status = sample->attachments->front().status;
    if (status != static_cast<std::int64_t>(FrameStatus::complete) || !sample->imageBuffer) {
        return;
    }
    MutexLock guard(lock_);
    if (stream_.get() == &stream) {
        latest_ = sample->imageBuffer;
        frameArrived_.notify_all();
        return;
    }
    // A stream is alive while it delivers, so a live stream at the same address is this one.
    for (const auto& [pid, start] : starts_) {
        if (start->stream == &stream && !start->streamAlive.expired()) {
            start->firstFrame = sample->imageBuffer;
            return;
        }
    }
}

void Capture::streamDidStopWithError(Stream& stream, const PlatformError&) {
    StreamRef stopped;
    {
        MutexLock guard(lock_);
        if (stream_.get() != &stream || !stream_) {
            return;
        }
        stopped = std::move(stream_);
        stream_ = nullptr;
        latest_ = nullptr;
    }
    // The stream is still inside this call; let go of it elsewhere so it never has to end on
    // its own thread.
    runtime::spawnOperation([stopped = std::move(stopped)] {});
}

}  // namespace kelm
