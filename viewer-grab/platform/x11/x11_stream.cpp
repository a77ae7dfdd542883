#include "platform/x11/x11_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/randr.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/x11/bgra_buffer.h"
#include "platform/x11/connection.h"
#include "platform/x11/frame_renderer.h"
#include "platform/x11/session.h"
#include "platform/x11/x11_platform.h"
#include "platform/x11/xcb_reply.h"

namespace kelm::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

PlatformError streamError(std::int64_t code, const std::string& text) {
    return PlatformError(kX11ErrorDomain, code, text);
}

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
               std::weak_ptr<StreamDelegate> delegate)
        : displayName_(std::move(displayName)),
          filter_(std::move(filter)),
          configuration_(std::move(configuration)),
          delegate_(std::move(delegate)),
          wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~StreamCore() {
        if (wake_ >= 0) {
            close(wake_);
        }
    }

    void addOutput(std::weak_ptr<StreamOutput> output) {
        std::lock_guard guard(lock_);
        outputs_.push_back(std::move(output));
    }

    std::optional<PlatformError> start(const std::shared_ptr<StreamCore>& self,
                                       std::weak_ptr<X11Stream> stream);

    // Ends delivery for good: no sample starts after this returns, and no stop notice comes.
    void halt() {
        std::lock_guard guard(lock_);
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
        std::lock_guard guard(lock_);
        return halted_;
    }

    const std::string displayName_;
    const ContentFilter filter_;
    const StreamConfiguration configuration_;
    const std::weak_ptr<StreamDelegate> delegate_;
    const int wake_;

    std::mutex lock_;  // guards the fields below
    std::vector<std::weak_ptr<StreamOutput>> outputs_;
    bool started_ = false;
    bool halted_ = false;
};

std::optional<PlatformError> StreamCore::start(const std::shared_ptr<StreamCore>& self,
                                               std::weak_ptr<X11Stream> stream) {
    {
        std::lock_guard guard(lock_);
        if (started_ || halted_) {
            return streamError(2, "The stream was already started or stopped");
        }
    }
    if (configuration_.width <= 0 || configuration_.height <= 0 || configuration_.width > 32767 ||
        configuration_.height > 32767 || configuration_.pixelFormat != kPixelFormatBGRA) {
        return streamError(3, "The stream configuration asks for frames this display cannot make");
    }
    if (wake_ < 0) {
        return streamError(4, "The stream cannot be started");
    }
    auto connection = Connection::open(displayName_);
    if (!connection) {
        return streamError(1, "The X display cannot be opened");
    }
    if (!sceneOf(*connection, filter_)) {
        return streamError(5, "The display of the stream is not connected");
    }
    {
        std::lock_guard guard(lock_);
        if (halted_) {
            return streamError(2, "The stream was already started or stopped");
        }
        started_ = true;
    }
    std::thread(&StreamCore::run, self, std::move(stream), std::move(connection)).detach();
    return std::nullopt;
}

bool StreamCore::deliver(const std::weak_ptr<X11Stream>& stream, const SampleBufferRef& sample) {
    const auto owner = stream.lock();
    if (!owner) {
        return false;
    }
    std::vector<std::weak_ptr<StreamOutput>> outputs;
    {
        std::lock_guard guard(lock_);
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
        std::lock_guard guard(lock_);
        if (halted_ || !owner) {
            return;
        }
        halted_ = true;
    }
    if (const auto delegate = delegate_.lock()) {
        delegate->streamDidStopWithError(*owner, error);
    }
}

// What a stream's thread watches and renders: the filter's windows on its display, with a
// DAMAGE object on each shown window, composed into the frame ring.
class FrameSource {
  public:
    FrameSource(std::shared_ptr<Connection> connection, const ContentFilter& filter,
                const StreamConfiguration& configuration)
        : connection_(std::move(connection)),
          filter_(filter),
          renderer_(connection_),
          ring_(configuration.width, configuration.height) {
        xcb_connection_t* c = connection_->get();
        // Windows coming, going, moving or restacking, and monitors changing, all wake us.
        const std::uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, connection_->root(), XCB_CW_EVENT_MASK, &rootEvents);
        if (connection_->hasMonitors()) {
            xcb_randr_select_input(c, connection_->root(),
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        }
        if (connection_->hasDamage()) {
            damageNotify_ =
                xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
        }
        xcb_flush(c);
    }

    int fileDescriptor() const { return xcb_get_file_descriptor(connection_->get()); }
    bool broken() const { return connection_->broken(); }
    bool changed() const { return changed_; }

    // Takes in what the server reported since the last call.
    void readEvents() {
        xcb_connection_t* c = connection_->get();
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            const std::uint8_t type = event->response_type & 0x7f;
            if (damageNotify_ != 0 && type == damageNotify_) {
                const auto* notice = reinterpret_cast<xcb_damage_notify_event_t*>(event.get());
                xcb_damage_subtract(c, notice->damage, XCB_NONE, XCB_NONE);
                changed_ = true;
            } else if (type != 0) {  // errors (type 0) are of windows that went away
                changed_ = true;
                relist_ = true;
            }
        }
    }

    // Looks at the windows again when they changed; the reason to stop, if there is one.
    std::optional<PlatformError> refresh() {
        if (!relist_) {
            return std::nullopt;
        }
        relist_ = false;
        scene_ = sceneOf(*connection_, filter_);
        if (!scene_) {
            return streamError(5, "The display of the stream is not connected");
        }
        if (scene_->windows.empty()) {
            return streamError(7, "The application's windows went away");
        }
        watchShownWindows();
        return std::nullopt;
    }

    // A complete frame of the scene, or null when every buffer is held or the server gave no
    // image (the change is then kept for the next try).
    PixelBufferRef render() {
        BgraBuffer* buffer = ring_.free();
        const auto area = pixelArea(scene_->monitor.frame);
        if (buffer == nullptr || !area) {
            return nullptr;
        }
        xcb_connection_t* c = connection_->get();
        // Whatever is damaged now is in this frame; later drawing reports anew.
        for (const auto& [frame, damage] : damages_) {
            xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
        }
        if (!renderer_.render(*area, scene_->shown, *buffer)) {
            return nullptr;
        }
        changed_ = !connection_->hasDamage();  // without DAMAGE every frame is a new one
        return ring_.lend(buffer);
    }

  private:
    void watchShownWindows() {
        if (!connection_->hasDamage()) {
            return;
        }
        xcb_connection_t* c = connection_->get();
        std::map<xcb_window_t, xcb_damage_damage_t> kept;
        for (const TopLevel* window : scene_->shown) {
            const auto found = damages_.find(window->frame);
            if (found != damages_.end()) {
                kept.insert(*found);
                damages_.erase(found);
            } else {
                const xcb_damage_damage_t id = xcb_generate_id(c);
                xcb_damage_create(c, id, window->frame, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                kept.emplace(window->frame, id);
            }
        }
        for (const auto& [frame, id] : damages_) {
            xcb_damage_destroy(c, id);
        }
        damages_ = std::move(kept);
        xcb_flush(c);
    }

    std::shared_ptr<Connection> connection_;
    const ContentFilter& filter_;
    FrameRenderer renderer_;
    FrameRing ring_;
    std::uint8_t damageNotify_ = 0;
    std::map<xcb_window_t, xcb_damage_damage_t> damages_;  // by frame window
    std::optional<FilterScene> scene_;
    bool changed_ = true;  // the first frame is always complete
    bool relist_ = true;
};

void StreamCore::run(std::weak_ptr<X11Stream> stream, std::shared_ptr<Connection> connection) {
    FrameSource source(std::move(connection), filter_, configuration_);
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
            stopWithError(stream, streamError(6, "The X display went away"));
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
                     StreamConfiguration configuration, std::weak_ptr<StreamDelegate> delegate)
    : core_(std::make_shared<StreamCore>(std::move(displayName), std::move(filter),
                                         std::move(configuration), std::move(delegate))) {}

X11Stream::~X11Stream() {
    core_->halt();
}

void X11Stream::addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type) {
    if (type != StreamOutputType::screen) {
        throw streamError(8, "This stream delivers screen frames only");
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
