#include "platform/wayland/one_shot_streams.h"

#include <condition_variable>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "base/thread_safety.h"
#include "platform/wayland/pipewire_stream.h"
#include "platform/wayland/wayland_errors.h"

namespace kelm::platform::wayland {

// One window's stream and what it has brought. Every field is guarded by the owner's lock.
struct OneShotStreams::Kept {
    PixelBufferRef newest;
    std::optional<PlatformError> ended;  // closed, failed, or sent nothing in time
    std::unique_ptr<WindowStream> opened;
    std::unique_ptr<PipeWireStream> pipewire;
    WindowSourceRef source;  // what opened it, kept until it is torn down
    int users = 0;
    bool letGo = false;  // released while in use: not kept after its capture
    std::uint64_t lastUse = 0;
    runtime::TimerHandle idle;
};

namespace {

// What a kept stream holds, torn down outside every lock: the consumer first, then the
// desktop's stream, then the source that opened it (a teardown elsewhere may outlive the
// owner and the source's other users).
struct Held {
    std::unique_ptr<PipeWireStream> pipewire;
    std::unique_ptr<WindowStream> opened;
    WindowSourceRef source;

    void release() {
        pipewire.reset();
        opened.reset();
        source.reset();
    }
};

// Tears down on a thread of its own (a notice or a timer must not wait for it), or here when
// no thread can be had.
void releaseElsewhere(Held held) {
    auto moved = std::make_shared<Held>(std::move(held));
    try {
        std::thread([moved] { moved->release(); }).detach();
    } catch (const std::system_error&) {
        moved->release();
    }
}

}  // namespace

// The state the streams' handlers and the idle timers reach, which may outlive the owner.
struct OneShotState {
    Mutex lock;
    std::condition_variable changed;
    std::map<WindowId, std::shared_ptr<OneShotStreams::Kept>> streams GUARDED_BY(lock);
    std::uint64_t uses GUARDED_BY(lock) = 0;

    // Takes `kept` out of the map if it is still there, and what it holds once nobody uses it.
    Held take(WindowId window, const std::shared_ptr<OneShotStreams::Kept>& kept) REQUIRES(lock) {
        const auto found = streams.find(window);
        if (found != streams.end() && found->second == kept) {
            streams.erase(found);
        }
        if (kept->users > 0) {
            kept->letGo = true;
            return {};
        }
        kept->idle.cancel();
        kept->newest = nullptr;
        return {std::move(kept->pipewire), std::move(kept->opened), std::move(kept->source)};
    }

    // The stream ended by itself: nothing of it answers any more.
    void end(WindowId window, const std::weak_ptr<OneShotStreams::Kept>& weak,
             const PlatformError& error) {
        Held held;
        {
            MutexLock guard(lock);
            const auto kept = weak.lock();
            if (!kept || kept->ended) {
                return;
            }
            kept->ended = error;
            kept->newest = nullptr;
            held = take(window, kept);
        }
        changed.notify_all();
        releaseElsewhere(std::move(held));
    }
};

OneShotStreams::OneShotStreams(WindowSourceRef source, std::chrono::milliseconds keep,
                               runtime::Timers& timers)
    : source_(std::move(source)),
      keep_(keep),
      timers_(timers),
      state_(std::make_shared<OneShotState>()) {}

OneShotStreams::~OneShotStreams() {
    release();
}

void OneShotStreams::release() {
    std::vector<Held> held;
    {
        MutexLock guard(state_->lock);
        while (!state_->streams.empty()) {
            const auto first = state_->streams.begin();
            held.push_back(state_->take(first->first, std::shared_ptr<Kept>(first->second)));
        }
    }
    for (Held& each : held) {
        each.release();
    }
}

void OneShotStreams::open(WindowId window, const std::shared_ptr<Kept>& kept) {
    const std::weak_ptr<OneShotState> weakState = state_;
    const std::weak_ptr<Kept> weak = kept;
    const auto ended = [weakState, window, weak](const PlatformError& error) {
        if (auto state = weakState.lock()) {
            state->end(window, weak, error);
        }
    };
    Held held;
    held.source = source_;
    try {
        held.opened = source_->open(window, [ended] { ended(waylandError(Failure::windowGone)); });
        if (!held.opened) {
            throw waylandError(Failure::windowGone);
        }
        PipeWireStream::Handlers handlers;
        handlers.frame = [weakState, weak](PixelBufferRef frame) {
            const auto state = weakState.lock();
            if (!state) {
                return;
            }
            {
                MutexLock guard(state->lock);
                const auto alive = weak.lock();
                if (!alive || alive->ended) {
                    return;
                }
                alive->newest = std::move(frame);
            }
            state->changed.notify_all();
        };
        handlers.failed = ended;
        // What it holds is the window as it was; a producer may not even send the new format's
        // frames to a consumer that was linked before (KDE's portal did not): a stream opened
        // anew for the next capture gets them.
        handlers.reformatted = [ended] { ended(waylandError(Failure::noFrame)); };
        // The tick only paces idle notices, which a one-shot capture does not use.
        held.pipewire =
            std::make_unique<PipeWireStream>(held.opened->pipewireFd(), held.opened->nodeId(),
                                             std::chrono::seconds(1), std::move(handlers));
    } catch (const PlatformError& error) {
        {
            MutexLock guard(state_->lock);
            kept->ended = error;
            state_->take(window, kept);
        }
        state_->changed.notify_all();
        held.release();
        return;
    }
    {
        MutexLock guard(state_->lock);
        if (!kept->ended) {
            kept->opened = std::move(held.opened);
            kept->pipewire = std::move(held.pipewire);
            kept->source = std::move(held.source);
        }
    }
    // Ended while it was being opened: what was opened is not kept.
    held.release();
}

void OneShotStreams::capture(WindowId window, std::chrono::milliseconds limit, bool keep,
                             const std::function<void(FirstFrame)>& answer) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::shared_ptr<Kept> kept;
    for (;;) {
        bool opening = false;
        PipeWireStream* reused = nullptr;
        {
            MutexLock guard(state_->lock);
            auto& slot = state_->streams[window];
            if (!slot) {
                slot = std::make_shared<Kept>();
                opening = true;
            }
            kept = slot;
            ++kept->users;
            kept->idle.cancel();
            reused = kept->newest ? kept->pipewire.get() : nullptr;  // stays while we use it
        }
        if (opening) {
            open(window, kept);
            break;
        }
        // A window that went pauses its stream before its session is closed; what the stream
        // holds then is no longer there. Such a stream is let go of and a new one asked for.
        if (reused == nullptr || reused->streaming(deadline)) {
            break;
        }
        {
            MutexLock guard(state_->lock);
            if (!kept->ended) {
                kept->ended = waylandError(Failure::windowGone);
                kept->newest = nullptr;
            }
        }
        done(window, kept, false);
    }
    FirstFrame result = waylandError(Failure::noFrame);
    {
        MutexLock guard(state_->lock);
        while (!kept->newest && !kept->ended) {
            if (guard.waitUntil(state_->changed, deadline) == std::cv_status::timeout) {
                break;
            }
        }
        if (kept->newest) {
            result = makeSample(kept->newest, FrameStatus::complete);
        } else if (kept->ended) {
            result = *kept->ended;
        } else {
            kept->ended = waylandError(Failure::noFrame);  // a stream that brings nothing
            state_->take(window, kept);
        }
    }
    answer(std::move(result));
    done(window, kept, keep);
}

void OneShotStreams::done(WindowId window, const std::shared_ptr<Kept>& kept, bool keep) {
    Held held;
    {
        MutexLock guard(state_->lock);
        --kept->users;
        kept->letGo = kept->letGo || !keep;
        if (kept->ended || kept->letGo) {
            if (kept->users == 0) {
                held = state_->take(window, kept);
            }
        } else if (kept->users == 0) {
            const std::uint64_t use = ++state_->uses;
            kept->lastUse = use;
            const std::weak_ptr<OneShotState> weakState = state_;
            const std::weak_ptr<Kept> weak = kept;
            kept->idle = timers_.after(keep_, [weakState, window, weak, use] {
                const auto state = weakState.lock();
                if (!state) {
                    return;
                }
                Held idle;
                {
                    MutexLock timerGuard(state->lock);
                    const auto alive = weak.lock();
                    if (!alive || alive->users > 0 || alive->lastUse != use) {
                        return;
                    }
                    idle = state->take(window, alive);
                }
                releaseElsewhere(std::move(idle));
            });
        }
    }
    held.release();
}

}  // namespace kelm::platform::wayland
