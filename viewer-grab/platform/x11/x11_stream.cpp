// A stream on a connection and a thread of its own, delivering complete and idle frames.
#include "platform/x11/x11_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "base/thread_safety.h"
#include "platform/x11/connection/connection.h"
#include "platform/x11/connection/x11_errors.h"
#include "platform/x11/frame_source.h"
#include "platform/x11/one_shot_capture.h"

namespace kelm::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// The frame interval; the configuration's when it is a sane positive one, else 1/30 second.
Clock::duration frameInterval(const FrameInterval& interval) {
    if (interval.value <= 0 || interval.timescale <= 0) {
        return std::chrono::microseconds(33'333);
    }
    const double seconds = static_cast<double>(interval.value) / interval.timescale;
    const double bounded = std::clamp(seconds, 1.0 / 240.0, 10.0);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

}  // namespace

// The part of a stream its thread shares with the owner's object.
class StreamCore {
  public:
    StreamCore(std::string displayName, ContentFilter filter, StreamConfiguration configuration,
               std::weak_ptr<StreamDelegate> delegate, Redirection redirection)
        : displayName_(std::move(displayName)),
          filter_(std::move(filter)),
          configuration_(std::move(configuration)),
          delegate_(std::move(delegate)),
          redirection_(std::move(redirection)),
          wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~StreamCore() {
        if (wake_ >= 0) {
            close(wake_);
        }
    }

    void addOutput(std::weak_ptr<StreamOutput> output) {
        MutexLock guard(lock_);
        outputs_.push_back(std::move(output));
    }

    std::optional<PlatformError> start(const std::shared_ptr<StreamCore>& self,
                                       std::weak_ptr<X11Stream> stream);

    // Ends delivery for good: no sample starts after this returns, and no stop notice comes.
    void halt() {
        MutexLock guard(lock_);
        halted_ = true;
        if (wake_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
        }
    }

  private:
    void run(std::weak_ptr<X11Stream> stream, std::shared_ptr<Connection> connection);
    bool deliver(const std::weak_ptr<X11Stream>& stream, const SampleBufferRef& sample);
    void stopWithError(const std::weak_ptr<X11Stream>& stream, const PlatformError& error);
    bool halted() {
        MutexLock guard(lock_);
        return halted_;
    }

    const std::string displayName_;
    const ContentFilter filter_;
    const StreamConfiguration configuration_;
    const std::weak_ptr<StreamDelegate> delegate_;
    const Redirection redirection_;
    const int wake_;

    Mutex lock_;
    std::vector<std::weak_ptr<StreamOutput>> outputs_ GUARDED_BY(lock_);
    bool started_ GUARDED_BY(lock_) = false;
    bool halted_ GUARDED_BY(lock_) = false;
};

std::optional<PlatformError> StreamCore::start(const std::shared_ptr<StreamCore>& self,
                                               std::weak_ptr<X11Stream> stream) {
    {
        MutexLock guard(lock_);
        if (started_ || halted_) {
            return x11Error(Failure::alreadyStarted);
        }
    }
    if (!renderable(configuration_)) {
        return x11Error(Failure::badConfiguration);
    }
    if (wake_ < 0) {
        return x11Error(Failure::cannotStart);
    }
    auto connection = Connection::open(displayName_);
    if (!connection) {
        return x11Error(Failure::cannotOpen);
    }
    // A stream runs on: its windows are read from their own pixmaps from the start (its
    // thread has them redirected before its first frame).
    if (!sceneOf(*connection, filter_)) {
        return x11Error(Failure::displayGone);
    }
    {
        MutexLock guard(lock_);
        if (halted_) {
            return x11Error(Failure::alreadyStarted);
        }
        started_ = true;
    }
    try {
        std::thread(&StreamCore::run, self, std::move(stream), std::move(connection)).detach();
    } catch (const std::system_error&) {
        MutexLock guard(lock_);
        started_ = false;
        return x11Error(Failure::cannotStart);
    }
    return std::nullopt;
}

bool StreamCore::deliver(const std::weak_ptr<X11Stream>& stream, const SampleBufferRef& sample) {
    const auto owner = stream.lock();
    if (!owner) {
        return false;
    }
    std::vector<std::weak_ptr<StreamOutput>> outputs;
    {
        MutexLock guard(lock_);
        if (halted_) {
            return false;
        }
        outputs = outputs_;
    }
    for (const auto& weak : outputs) {
        if (const auto output = weak.lock()) {
            output->streamDidOutputSampleBuffer(*owner, sample, StreamOutputType::screen);
        }
    }
    return true;
}

void StreamCore::stopWithError(const std::weak_ptr<X11Stream>& stream, const PlatformError& error) {
    const auto owner = stream.lock();
    {
        MutexLock guard(lock_);
        if (halted_ || !owner) {
            return;
        }
        halted_ = true;
    }
    if (const auto delegate = delegate_.lock()) {
        delegate->streamDidStopWithError(*owner, error);
    }
}

void StreamCore::run(std::weak_ptr<X11Stream> stream, std::shared_ptr<Connection> connection) {
    FrameSource source(std::move(connection), filter_, configuration_, redirection_);
    const Clock::duration interval = frameInterval(configuration_.minimumFrameInterval);
    // A change is rendered at once unless the last complete frame is younger than the
    // interval; while nothing changes an idle sample goes out once per interval.
    Clock::time_point nextComplete = Clock::now();
    Clock::time_point nextIdle = nextComplete + interval;

    for (;;) {
        const auto deadline = source.changed() ? nextComplete : nextIdle;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fds[2] = {{source.fileDescriptor(), POLLIN, 0}, {wake_, POLLIN, 0}};
        poll(fds, 2, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
        if (halted()) {
            return;
        }
        source.readEvents();
        if (source.broken()) {
            stopWithError(stream, x11Error(Failure::serverGone));
            return;
        }
        const Clock::time_point now = Clock::now();
        SampleBufferRef sample;
        if (source.changed() && now >= nextComplete) {
            if (const auto reason = source.refresh()) {
                stopWithError(stream, *reason);
                return;
            }
            nextComplete = now + interval;
            nextIdle = nextComplete;
            if (PixelBufferRef frame = source.render()) {
                sample = makeSample(std::move(frame), FrameStatus::complete);
            }
        } else if (!source.changed() && now >= nextIdle) {
            nextIdle = now + interval;
            sample = makeSample(nullptr, FrameStatus::idle);
        }
        if (sample && !deliver(stream, sample)) {
            return;
        }
    }
}

X11Stream::X11Stream(std::string displayName, ContentFilter filter,
                     StreamConfiguration configuration, std::weak_ptr<StreamDelegate> delegate,
                     Redirection redirection)
    : core_(std::make_shared<StreamCore>(std::move(displayName), std::move(filter),
                                         std::move(configuration), std::move(delegate),
                                         std::move(redirection))) {}

X11Stream::~X11Stream() {
    core_->halt();
}

void X11Stream::addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type) {
    if (type != StreamOutputType::screen) {
        throw x11Error(Failure::screenOnly);
    }
    core_->addOutput(std::move(output));
}

void X11Stream::startCapture(ErrorCompletion completion) {
    completion(core_->start(core_, weak_from_this()));
}

void X11Stream::stopCapture(ErrorCompletion completion) {
    core_->halt();
    completion(std::nullopt);
}

}  // namespace kelm::platform::x11
