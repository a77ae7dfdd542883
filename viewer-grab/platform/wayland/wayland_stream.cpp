#include "platform/wayland/wayland_stream.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/thread_safety.h"
#include "platform/wayland/pipewire_stream.h"
#include "platform/wayland/wayland_errors.h"

namespace kelm::platform::wayland {

namespace {

// Runs `work` on a thread of its own, or here when no thread can be had.
template <class Work>
void elsewhere(Work work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        work();
    }
}

}  // namespace

struct StreamCore {
    enum class State { fresh, starting, running, stopped };

    // What a running stream holds, let go in this order: the consumer first, then the
    // compositor's stream (members end in reverse order too).
    struct Held {
        std::unique_ptr<WindowStream> window;
        std::unique_ptr<PipeWireStream> pipewire;

        void release() {
            pipewire.reset();
            window.reset();
        }
    };

    StreamCore(WindowSourceRef source_, WindowId window_, std::chrono::nanoseconds tick_,
               std::weak_ptr<StreamDelegate> delegate_, WaylandStream::FrameSeen seen_)
        : source(std::move(source_)),
          window(window_),
          tick(tick_),
          delegate(std::move(delegate_)),
          seen(std::move(seen_)) {}

    void deliver(const SampleBufferRef& sample) {
        if (seen && sample->imageBuffer) {
            seen(sample->imageBuffer->width(), sample->imageBuffer->height());
        }
        std::shared_ptr<StreamOutput> receiver;
        std::shared_ptr<WaylandStream> stream;
        {
            MutexLock guard(lock);
            if (state != State::running) {
                return;
            }
            if (sample->imageBuffer) {
                newest = sample->imageBuffer;
                framed.notify_all();
            }
            receiver = output.lock();
            stream = self.lock();
        }
        if (receiver && stream) {
            receiver->streamDidOutputSampleBuffer(*stream, sample, StreamOutputType::screen);
        }
    }

    // The stream ended without being asked: let go of it and tell the delegate. Elsewhere,
    // since this runs inside a callback of the consumer or the source, neither of which may be
    // torn down from within.
    void ended(const PlatformError& error) {
        Held held;
        std::shared_ptr<StreamDelegate> receiver;
        std::shared_ptr<WaylandStream> stream;
        {
            MutexLock guard(lock);
            if (state != State::running) {
                return;
            }
            state = State::stopped;
            newest = nullptr;
            held = std::move(running);
            receiver = delegate.lock();
            stream = self.lock();
        }
        elsewhere([held = std::make_shared<Held>(std::move(held)), receiver, stream, error] {
            held->release();
            if (receiver && stream) {
                receiver->streamDidStopWithError(*stream, error);
            }
        });
    }

    // Stops for good and lets go of what runs.
    void stop() {
        Held held;
        {
            MutexLock guard(lock);
            state = State::stopped;
            newest = nullptr;
            held = std::move(running);
        }
        framed.notify_all();
        held.release();
    }

    const WindowSourceRef source;
    const WindowId window;
    const std::chrono::nanoseconds tick;
    const std::weak_ptr<StreamDelegate> delegate;
    const WaylandStream::FrameSeen seen;

    Mutex lock;
    State state GUARDED_BY(lock) = State::fresh;
    std::weak_ptr<WaylandStream> self GUARDED_BY(lock);
    std::weak_ptr<StreamOutput> output GUARDED_BY(lock);
    Held running GUARDED_BY(lock);
    // The newest frame while running, for a one-shot grab of the same window.
    PixelBufferRef newest GUARDED_BY(lock);
    std::condition_variable framed;
};

WaylandStream::WaylandStream(WindowSourceRef source, WindowId window, std::chrono::nanoseconds tick,
                             std::weak_ptr<StreamDelegate> delegate, FrameSeen seen)
    : core_(std::make_shared<StreamCore>(std::move(source), window, tick, std::move(delegate),
                                         std::move(seen))) {}

WaylandStream::~WaylandStream() {
    core_->stop();
}

void WaylandStream::addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type) {
    if (type != StreamOutputType::screen) {
        throw PlatformError(kStreamErrorDomain, -3802, "A window stream carries no sound.");
    }
    MutexLock guard(core_->lock);
    core_->output = std::move(output);
}

void WaylandStream::startCapture(ErrorCompletion completion) {
    const std::shared_ptr<StreamCore> core = core_;
    {
        MutexLock guard(core->lock);
        if (core->state != StreamCore::State::fresh) {
            guard.unlock();
            completion(waylandError(Failure::alreadyStarted));
            return;
        }
        core->state = StreamCore::State::starting;
        core->self = weak_from_this();
    }
    if (core->window == 0) {
        core->stop();
        completion(waylandError(Failure::badConfiguration));
        return;
    }
    const std::weak_ptr<StreamCore> weak = core;
    std::unique_ptr<WindowStream> window;
    try {
        window = core->source->open(core->window, [weak] {
            if (auto alive = weak.lock()) {
                alive->ended(waylandError(Failure::windowGone));
            }
        });
        if (!window) {
            throw waylandError(Failure::windowGone);
        }
    } catch (const PlatformError& error) {
        core->stop();
        completion(error);
        return;
    }
    const int remote = window->pipewireFd();
    const std::uint32_t node = window->nodeId();
    {
        // Running before the consumer connects: its first frame may come at once, and it is the
        // only one until the window changes.
        MutexLock guard(core->lock);
        if (core->state != StreamCore::State::starting) {
            guard.unlock();
            window.reset();
            completion(waylandError(Failure::streamFailed));
            return;
        }
        core->state = StreamCore::State::running;
        core->running.window = std::move(window);
    }
    PipeWireStream::Handlers handlers;
    handlers.frame = [weak](PixelBufferRef frame) {
        if (auto alive = weak.lock()) {
            alive->deliver(makeSample(std::move(frame), FrameStatus::complete));
        }
    };
    handlers.idle = [weak] {
        if (auto alive = weak.lock()) {
            alive->deliver(makeSample(nullptr, FrameStatus::idle));
        }
    };
    handlers.failed = [weak](const PlatformError& error) {
        if (auto alive = weak.lock()) {
            alive->ended(error);
        }
    };
    std::unique_ptr<PipeWireStream> consumer;
    try {
        consumer = std::make_unique<PipeWireStream>(remote, node, core->tick, std::move(handlers));
    } catch (const PlatformError& error) {
        core->stop();
        completion(error);
        return;
    }
    {
        MutexLock guard(core->lock);
        if (core->state == StreamCore::State::running) {
            core->running.pipewire = std::move(consumer);
        }
    }
    // Still here when the stream was stopped or ended meanwhile: it does not run on.
    const bool stoppedMeanwhile = consumer != nullptr;
    consumer.reset();
    completion(stoppedMeanwhile ? std::optional(waylandError(Failure::streamFailed))
                                : std::nullopt);
}

WindowId WaylandStream::window() const {
    return core_->window;
}

WaylandStream::FrameWait WaylandStream::newestFrame() const {
    return [core = core_](std::chrono::steady_clock::time_point deadline) -> PixelBufferRef {
        MutexLock guard(core->lock);
        const auto live = [&]() REQUIRES(core->lock) {
            return core->state == StreamCore::State::starting ||
                   core->state == StreamCore::State::running;
        };
        while (live() && !core->newest) {
            if (guard.waitUntil(core->framed, deadline) == std::cv_status::timeout) {
                break;
            }
        }
        return live() ? core->newest : nullptr;
    };
}

void WaylandStream::stopCapture(ErrorCompletion completion) {
    core_->stop();
    completion(std::nullopt);
}

namespace {

// What the first frame of a stream came to: the frame, or why there was none.
struct FirstFrameOutcome {
    std::mutex lock;
    std::condition_variable settled;
    PixelBufferRef frame;
    std::optional<PlatformError> error;

    void settle(PixelBufferRef f, std::optional<PlatformError> e) {
        std::lock_guard guard(lock);
        if (!frame && !error) {
            frame = std::move(f);
            error = std::move(e);
        }
        settled.notify_all();
    }
};

// Consumes `node` on `remote` until its first frame, an error or `deadline`, whichever comes
// first, and gives the stream back: its teardown takes a few milliseconds that whoever waits
// for the frame need not wait for. Throws PlatformError when the daemon cannot be reached.
std::unique_ptr<PipeWireStream> awaitFirstFrame(const std::shared_ptr<FirstFrameOutcome>& outcome,
                                                int remote, std::uint32_t node,
                                                std::chrono::milliseconds limit,
                                                std::chrono::steady_clock::time_point deadline) {
    PipeWireStream::Handlers handlers;
    handlers.frame = [outcome](PixelBufferRef frame) {
        outcome->settle(std::move(frame), std::nullopt);
    };
    handlers.failed = [outcome](const PlatformError& error) { outcome->settle(nullptr, error); };
    auto stream = std::make_unique<PipeWireStream>(remote, node, limit, std::move(handlers));
    std::unique_lock guard(outcome->lock);
    outcome->settled.wait_until(guard, deadline,
                                [&] { return outcome->frame || outcome->error.has_value(); });
    return stream;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> firstFrameSize(
    int remote, std::uint32_t node, std::chrono::milliseconds limit) {
    const auto outcome = std::make_shared<FirstFrameOutcome>();
    try {
        awaitFirstFrame(outcome, remote, node, limit, std::chrono::steady_clock::now() + limit);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
    std::lock_guard guard(outcome->lock);
    if (!outcome->frame) {
        return std::nullopt;
    }
    return std::pair{outcome->frame->width(), outcome->frame->height()};
}

}  // namespace kelm::platform::wayland
