#include "platform/wayland/wayland_platform.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#include "base/thread_safety.h"
#include "platform/wayland/frame_scale.h"
#include "platform/wayland/one_shot_streams.h"
#include "platform/wayland/wayland_errors.h"
#include "platform/wayland/wayland_stream.h"

namespace kelm::platform::wayland {

namespace {

// Each window's place: a span of its own, left of anything an X server can show (X coordinates
// are 16-bit), so that no two displays of a combined platform meet.
constexpr double kSpan = 65536;
constexpr double kLargestSide = 32767;
// How long a screenshot waits for the first frame of its stream.
constexpr auto kScreenshotLimit = std::chrono::milliseconds(2000);
// How long the display mode of a window whose scale no frame has shown yet waits for one, and
// how long that frame then serves as the window's screenshot.
constexpr auto kMeasureLimit = std::chrono::milliseconds(1000);
constexpr auto kMeasuredFrameLife = std::chrono::milliseconds(500);

WindowId marked(WindowId id) {
    return id | kWaylandIdMark;
}

// The source's id of one of our window or display ids; 0 for an id that is not ours.
WindowId unmarked(std::uint32_t id) {
    return (id & kWaylandIdMark) != 0 ? id & ~kWaylandIdMark : 0;
}

PointRect placeOf(const SourceWindow& window) {
    return {-kSpan * (static_cast<double>(window.id) + 1), 0,
            std::clamp<double>(static_cast<double>(window.width), 0, kLargestSide),
            std::clamp<double>(static_cast<double>(window.height), 0, kLargestSide)};
}

bool running(ProcessId pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// The program's name as the kernel knows it; informational only.
std::string programName(ProcessId pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::chrono::nanoseconds tickOf(const StreamConfiguration& configuration) {
    const FrameInterval& interval = configuration.minimumFrameInterval;
    if (interval.value <= 0 || interval.timescale <= 0) {
        return std::chrono::milliseconds(33);
    }
    const double seconds =
        static_cast<double>(interval.value) / static_cast<double>(interval.timescale);
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>(std::clamp(seconds, 0.001, 1.0) * 1e9));
}

class WaylandPlatform : public Platform {
  public:
    WaylandPlatform(WindowSourceRef source, std::chrono::milliseconds keepOneShotStreams)
        : source_(source),
          oneShots_(std::make_shared<OneShotStreams>(std::move(source), keepOneShotStreams)) {}

    bool preflightScreenCaptureAccess() override { return source_->preflight(); }
    bool requestScreenCaptureAccess() override { return source_->request(); }

    void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                             ShareableContentCompletion completion) override {
        completion(content(std::nullopt, excludeDesktopWindows, onScreenWindowsOnly));
    }

    void getShareableContentOfProcess(ProcessId process, bool excludeDesktopWindows,
                                      bool onScreenWindowsOnly,
                                      ShareableContentCompletion completion) override {
        completion(content(process, excludeDesktopWindows, onScreenWindowsOnly));
    }

    StreamRef createStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                           std::weak_ptr<StreamDelegate> delegate) override {
        const WindowId window = unmarked(filter.display.displayID);
        // One session of a window at a time: the desktop may not send frames to two (the
        // one-shot stream a measurement just opened for the window among them).
        oneShots_->release();
        auto stream = std::make_shared<WaylandStream>(source_, window, tickOf(configuration),
                                                      std::move(delegate), frameSeen(window));
        MutexLock guard(lock_);
        std::erase_if(streams_, [](const auto& kept) { return kept.expired(); });
        streams_.push_back(stream);
        return stream;
    }

    // Without a way to capture this desktop's windows, there is nothing to take a frame of.
    bool screenshotServiceAvailable() override { return source_->present(); }

    void captureScreenshot(const ContentFilter& filter, const StreamConfiguration&,
                           SampleCompletion completion) override {
        const WindowId window = unmarked(filter.display.displayID);
        if (window == 0) {
            completion(waylandError(Failure::badConfiguration));
            return;
        }
        if (PixelBufferRef measured = takeMeasuredFrame(window)) {
            completion(makeSample(std::move(measured), FrameStatus::complete));
            return;
        }
        // A stream of the window that runs has the frame, or is about to: a second stream of it
        // would only cost a second session with the desktop, which may not even get frames
        // while the first runs.
        std::vector<std::shared_ptr<WaylandStream>> alive;
        {
            MutexLock guard(lock_);
            for (const auto& kept : streams_) {
                if (auto stream = kept.lock()) {
                    alive.push_back(std::move(stream));
                }
            }
        }
        std::vector<WaylandStream::FrameWait> running;
        for (const auto& stream : alive) {
            if (stream->window() == window) {
                running.push_back(stream->newestFrame());
            }
        }
        alive.clear();  // the last owner may have let go meanwhile: not under the lock
        // Opening a stream may wait for the desktop; the caller's thread is not held meanwhile.
        auto work = [oneShots = oneShots_, window, completion, running = std::move(running),
                     seen = frameSeen(window)] {
            const auto deadline = std::chrono::steady_clock::now() + kScreenshotLimit;
            for (const auto& newestFrame : running) {
                if (PixelBufferRef frame = newestFrame(deadline)) {
                    completion(makeSample(std::move(frame), FrameStatus::complete));
                    return;
                }
            }
            // Beside a stream of the window that has not sent its first frame yet, a second
            // session is not kept: the desktop may not even send frames to both.
            oneShots->capture(window, kScreenshotLimit, running.empty(), [&](FirstFrame frame) {
                if (auto* error = std::get_if<PlatformError>(&frame)) {
                    completion(std::move(*error));
                    return;
                }
                auto& sample = std::get<SampleBufferRef>(frame);
                if (sample->imageBuffer) {
                    seen(sample->imageBuffer->width(), sample->imageBuffer->height());
                }
                completion(std::move(sample));
            });
        };
        try {
            std::thread(work).detach();
        } catch (const std::system_error&) {
            work();
        }
    }

    void releaseCaptureSessions() override { oneShots_->release(); }

    std::optional<DisplayMode> displayMode(DisplayId display) override {
        const auto window = find(display);
        if (!window || window->width <= 0) {
            return std::nullopt;
        }
        // What the window's frames show now; else what the source says. A stream of the window
        // that runs measures each frame it gets (a window moved to an output of another scale
        // is drawn anew); otherwise a frame is taken for it. The widths are in the scale's own
        // ratio, so that their quotient is the scale exactly.
        // A size that came from a frame itself says nothing of the window's scale.
        std::optional<ScaleRatio> measured;
        if (!window->sizeFromFrames) {
            measured = frameScales_->of(window->id);
            if (!measured || !streamed(window->id)) {
                measure(window->id);
                measured = frameScales_->of(window->id);
            }
        }
        const ScaleRatio scale = measured.value_or(ratioOf(window->scale));
        const std::int64_t multiple = std::max<std::int64_t>(1, window->width / scale.points);
        return DisplayMode{scale.points * multiple, scale.pixels * multiple};
    }

    std::optional<std::vector<WindowInfo>> onScreenWindowList() override {
        const auto windows = listing();
        if (!windows) {
            return std::nullopt;
        }
        std::vector<WindowInfo> list;
        for (const SourceWindow& window : *windows) {
            if (window.onScreen && window.id < kWaylandIdMark) {
                list.push_back({window.pid, marked(window.id), placeOf(window), 0});
            }
        }
        return list;
    }

    // No window-list images here: nothing to image with the list.
    std::optional<std::vector<WindowInfo>> onScreenWindowListOfProcess(ProcessId) override {
        return std::nullopt;
    }

    std::optional<std::vector<DisplayId>> displaysWithRect(const PointRect& rect,
                                                           std::size_t maxDisplays) override {
        const auto windows = lastListing();
        if (!windows) {
            return std::nullopt;
        }
        std::vector<DisplayId> found;
        for (const SourceWindow& window : *windows) {
            if (found.size() < maxDisplays && window.id < kWaylandIdMark &&
                overlap(placeOf(window), rect) > 0) {
                found.push_back(marked(window.id));
            }
        }
        return found;
    }

    PointRect displayBounds(DisplayId display) override {
        const auto window = find(display);
        return window ? placeOf(*window) : PointRect{};
    }

    WindowListImageFunction windowListImageFunction() override { return {}; }

  private:
    using Windows = std::vector<SourceWindow>;

    Result<ShareableContent> content(std::optional<ProcessId> process, bool /*no desktop here*/,
                                     bool onScreenWindowsOnly) {
        const auto windows = listing();
        if (!windows) {
            return waylandError(Failure::windowsUnknown);
        }
        // A window of nobody known stands for the process asked about, while that runs.
        const std::optional<ProcessId> stander =
            process && running(*process) ? process : std::nullopt;
        ShareableContent content;
        for (const SourceWindow& window : *windows) {
            if (window.id >= kWaylandIdMark || (onScreenWindowsOnly && !window.onScreen)) {
                continue;
            }
            const std::optional<ProcessId> pid = window.pid ? window.pid : stander;
            std::optional<RunningApplication> owner;
            if (pid) {
                const auto known = std::find_if(
                    content.applications.begin(), content.applications.end(),
                    [&](const RunningApplication& app) { return app.processID == *pid; });
                if (known == content.applications.end()) {
                    content.applications.push_back(
                        {*pid, window.pid ? programName(*pid) : window.appId});
                    owner = content.applications.back();
                } else {
                    owner = *known;
                }
            }
            const PointRect frame = placeOf(window);
            content.windows.push_back({marked(window.id), owner, 0, frame, window.onScreen});
            content.displays.push_back({marked(window.id), frame,
                                        static_cast<std::int64_t>(frame.width),
                                        static_cast<std::int64_t>(frame.height)});
        }
        return content;
    }

    // The source's windows now, kept for the questions about displays that follow a listing.
    std::optional<Windows> listing() {
        auto windows = source_->windows();
        if (windows) {
            frameScales_->listed(*windows);
        }
        MutexLock guard(lock_);
        last_ = windows;
        return windows;
    }

    // Measures the scale of each frame of `window` against its size in points when it came.
    WaylandStream::FrameSeen frameSeen(WindowId window) {
        return [scales = frameScales_, window](std::int64_t width, std::int64_t height) {
            scales->seen(window, width, height);
        };
    }

    // Whether a stream of `window` runs and has had a frame.
    bool streamed(WindowId window) {
        std::vector<std::shared_ptr<WaylandStream>> alive;
        {
            MutexLock guard(lock_);
            for (const auto& kept : streams_) {
                if (auto stream = kept.lock(); stream && stream->window() == window) {
                    alive.push_back(std::move(stream));
                }
            }
        }
        const auto now = std::chrono::steady_clock::now();
        return std::any_of(alive.begin(), alive.end(), [&](const auto& stream) {
            return stream->newestFrame()(now) != nullptr;
        });
    }

    // Whether a stream of `window` was made and is still held, framed or not.
    bool streamHeld(WindowId window) {
        std::vector<std::weak_ptr<WaylandStream>> made;
        {
            MutexLock guard(lock_);
            made = streams_;
        }
        // Not under the lock: the last owner may let go meanwhile.
        return std::any_of(made.begin(), made.end(), [&](const auto& kept) {
            const auto stream = kept.lock();
            return stream && stream->window() == window;
        });
    }

    // Takes one frame of `window` to measure its scale by. A screenshot of the window that
    // follows at once (the usual next step) is that frame: measuring costs it nothing. Beside a
    // stream of the window that has no frame yet, the one-shot stream is not kept: the desktop
    // may not send frames to two.
    void measure(WindowId window) {
        oneShots_->capture(window, kMeasureLimit, !streamHeld(window), [&](FirstFrame frame) {
            const auto* sample = std::get_if<SampleBufferRef>(&frame);
            if (!sample || !(*sample)->imageBuffer) {
                return;
            }
            const PixelBufferRef& image = (*sample)->imageBuffer;
            frameScales_->seen(window, image->width(), image->height());
            MutexLock guard(lock_);
            measuredFrame_ = {window, image, std::chrono::steady_clock::now()};
        });
    }

    PixelBufferRef takeMeasuredFrame(WindowId window) {
        MeasuredFrame taken;
        {
            MutexLock guard(lock_);
            taken = std::exchange(measuredFrame_, {});
        }
        const bool fresh = std::chrono::steady_clock::now() - taken.at <= kMeasuredFrameLife;
        return taken.window == window && fresh ? taken.frame : nullptr;
    }

    std::optional<Windows> lastListing() {
        {
            MutexLock guard(lock_);
            if (last_) {
                return last_;
            }
        }
        return listing();
    }

    // The window shown on one of our displays, from the last listing, or a new one when the
    // last does not have it.
    std::optional<SourceWindow> find(DisplayId display) {
        const WindowId id = unmarked(display);
        if (id == 0) {
            return std::nullopt;
        }
        auto inside = [id](const std::optional<Windows>& windows) -> std::optional<SourceWindow> {
            if (windows) {
                for (const SourceWindow& window : *windows) {
                    if (window.id == id) {
                        return window;
                    }
                }
            }
            return std::nullopt;
        };
        if (auto found = inside(lastListing())) {
            return found;
        }
        return inside(listing());
    }

    const WindowSourceRef source_;
    const std::shared_ptr<OneShotStreams> oneShots_;
    const std::shared_ptr<FrameScales> frameScales_ = std::make_shared<FrameScales>();
    Mutex lock_;
    std::optional<Windows> last_ GUARDED_BY(lock_);
    // The frame the last measurement took, for the screenshot that follows it.
    struct MeasuredFrame {
        WindowId window = 0;
        PixelBufferRef frame;
        std::chrono::steady_clock::time_point at;
    };
    MeasuredFrame measuredFrame_ GUARDED_BY(lock_);
    // Every stream made, for a one-shot grab of a window that one of them streams.
    std::vector<std::weak_ptr<WaylandStream>> streams_ GUARDED_BY(lock_);
};

}  // namespace

std::shared_ptr<Platform> makeWaylandPlatform(WindowSourceRef source,
                                              std::chrono::milliseconds keepOneShotStreams) {
    return std::make_shared<WaylandPlatform>(std::move(source), keepOneShotStreams);
}

}  // namespace kelm::platform::wayland
