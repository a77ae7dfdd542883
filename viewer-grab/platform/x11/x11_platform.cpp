// The X11 backend's Platform: one-shot services on a shared connection, a connection per stream.
#include "platform/x11/x11_platform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <thread>

#include "base/thread_safety.h"
#include "platform/x11/connection/x11_errors.h"
#include "platform/x11/one_shot_capture.h"
#include "platform/x11/pixels/bgra_buffer.h"
#include "platform/x11/session_cache.h"
#include "platform/x11/windows/desktop_scale.h"
#include "platform/x11/windows/monitors.h"
#include "platform/x11/windows/window_list.h"
#include "platform/x11/x11_stream.h"

namespace kelm::platform {

namespace {

using x11::OneShotCapture;
using x11::SessionCache;

// The program's name as the kernel knows it; informational only.
std::string applicationName(ProcessId pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The windows of the last listing of a session, for an image of some of them that follows.
class LastListing {
  public:
    void keep(const std::shared_ptr<OneShotCapture>& session, std::vector<x11::TopLevel> windows) {
        MutexLock guard(lock_);
        session_ = session;
        windows_ = std::move(windows);
    }

    // Those of `ids` as listed, when every one of them was listed on this session.
    std::optional<std::vector<x11::TopLevel>> find(const std::shared_ptr<OneShotCapture>& session,
                                                   const std::vector<WindowId>& ids) {
        MutexLock guard(lock_);
        if (session_.lock() != session) {
            return std::nullopt;
        }
        std::vector<x11::TopLevel> found;
        for (const x11::TopLevel& window : windows_) {
            if (std::find(ids.begin(), ids.end(), window.id) != ids.end()) {
                found.push_back(window);
            }
        }
        const bool all = std::all_of(ids.begin(), ids.end(), [&](WindowId id) {
            return std::any_of(found.begin(), found.end(),
                               [&](const x11::TopLevel& window) { return window.id == id; });
        });
        return all ? std::optional(std::move(found)) : std::nullopt;
    }

  private:
    Mutex lock_;
    std::weak_ptr<OneShotCapture> session_ GUARDED_BY(lock_);
    std::vector<x11::TopLevel> windows_ GUARDED_BY(lock_);
};

// The desktop's scale, converting between the X server's pixels and the points of the seam.
struct Scale {
    x11::DesktopScale ratio;

    PointRect toPoints(const PointRect& pixels) const {
        const double s = ratio.value();
        return {pixels.x / s, pixels.y / s, pixels.width / s, pixels.height / s};
    }
    PointRect toPixels(const PointRect& points) const {
        const double s = ratio.value();
        // Points that came from whole pixels give them back, not a hair beyond.
        auto pixel = [s](double value) {
            const double scaled = value * s;
            const double whole = std::round(scaled);
            return std::abs(scaled - whole) < 1e-6 ? whole : scaled;
        };
        return {pixel(points.x), pixel(points.y), pixel(points.width), pixel(points.height)};
    }
};

// The scale and the monitors read with the latest listing. The questions about displays that
// follow a listing are answered from its monitors, on the session they were read on: they
// cost no round trips of their own.
class StatedScreen {
  public:
    Scale keep(const std::shared_ptr<OneShotCapture>& session, const x11::ScreenListing& listing) {
        MutexLock guard(lock_);
        session_ = session;
        latest_ = Scale{listing.scale};
        monitors_ = listing.monitors;
        return latest_;
    }
    Scale last() {
        MutexLock guard(lock_);
        return latest_;
    }
    // The monitors of the latest listing when it was made on `session`, else read now.
    std::vector<x11::Monitor> monitors(const std::shared_ptr<OneShotCapture>& session) {
        {
            MutexLock guard(lock_);
            if (session_.lock() == session) {
                return session->broken() ? std::vector<x11::Monitor>{} : monitors_;
            }
        }
        return x11::listMonitors(session->connection());
    }

  private:
    Mutex lock_;
    std::weak_ptr<OneShotCapture> session_ GUARDED_BY(lock_);
    Scale latest_ GUARDED_BY(lock_);
    std::vector<x11::Monitor> monitors_ GUARDED_BY(lock_);
};

class X11Platform : public Platform {
  public:
    X11Platform(std::string displayName, bool prepared)
        : sessions_(std::make_shared<SessionCache>(std::move(displayName), prepared)) {}

    bool preflightScreenCaptureAccess() override { return sessions_->captureAllowed(); }
    // Nothing can be asked of anyone: the display either lets us capture or not.
    bool requestScreenCaptureAccess() override { return preflightScreenCaptureAccess(); }
    std::optional<PlatformError> captureServiceLost() override { return sessions_->lost(); }
    bool captureServiceSilent(std::chrono::milliseconds quiet) override {
        return sessions_->silentFor(quiet);
    }

    void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                             ShareableContentCompletion completion) override {
        const auto session = sessions_->get();
        if (!session) {
            completion(x11::x11Error(x11::Failure::cannotOpen));
            return;
        }
        x11::ScreenListing listing =
            onScreenWindowsOnly ? session->windowsOnScreen() : session->screenFacts();
        if (!onScreenWindowsOnly) {
            listing.windows = x11::listWindows(session->connection(), false);
        }
        const Scale scale = screen_->keep(session, listing);
        ShareableContent content;
        for (const x11::TopLevel& window : listing.windows) {
            if (excludeDesktopWindows && window.desktop) {
                continue;
            }
            std::optional<RunningApplication> owner;
            if (window.pid) {
                const auto known = std::find_if(
                    content.applications.begin(), content.applications.end(),
                    [&](const RunningApplication& app) { return app.processID == *window.pid; });
                if (known == content.applications.end()) {
                    content.applications.push_back({*window.pid, applicationName(*window.pid)});
                    owner = content.applications.back();
                } else {
                    owner = *known;
                }
            }
            content.windows.push_back(
                {window.id, owner, window.layer, scale.toPoints(window.bounds), window.viewable});
        }
        for (const x11::Monitor& monitor : listing.monitors) {
            const PointRect frame = scale.toPoints(monitor.frame);
            content.displays.push_back({monitor.id, frame, static_cast<std::int64_t>(frame.width),
                                        static_cast<std::int64_t>(frame.height)});
        }
        if (session->broken()) {
            completion(x11::x11Error(x11::Failure::cannotOpen));
            return;
        }
        completion(std::move(content));
    }

    StreamRef createStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                           std::weak_ptr<StreamDelegate> delegate) override {
        // The one-shot session redirects the windows for the stream too, so that it knows for
        // the grabs' images as well what of them is not drawn yet (see UndrawnParts).
        x11::Redirection redirection{
            [sessions = sessions_](const std::vector<const x11::TopLevel*>& watched) {
                if (const auto session = sessions->get()) {
                    session->redirect(watched);
                }
            },
            // Asked before each of its frames: a session opened anew knows of no redirection.
            [sessions = sessions_](const x11::PixelArea& area,
                                   const std::vector<const x11::TopLevel*>& windows) {
                const auto session = sessions->current();
                return !session || session->awaitDrawn(area, windows);
            }};
        return std::make_shared<x11::X11Stream>(sessions_->displayName(), filter, configuration,
                                                std::move(delegate), std::move(redirection));
    }

    bool screenshotServiceAvailable() override { return true; }

    void captureScreenshot(const ContentFilter& filter, const StreamConfiguration& configuration,
                           SampleCompletion completion) override {
        completion(screenshot(filter, configuration));
    }

    std::optional<DisplayMode> displayMode(DisplayId display) override {
        const auto monitor = find(display);
        if (!monitor) {
            return std::nullopt;
        }
        // A mode whose widths are in the scale's own ratio, so that their quotient is the scale
        // exactly: the monitor's pixel width rounded down to a whole multiple of it.
        const x11::DesktopScale ratio = lastScale().ratio;
        const auto pixels = static_cast<std::int64_t>(monitor->frame.width);
        const std::int64_t multiple = std::max<std::int64_t>(1, pixels / ratio.pixels);
        return DisplayMode{ratio.points * multiple, ratio.pixels * multiple};
    }

    std::optional<std::vector<WindowInfo>> onScreenWindowList() override {
        const auto session = sessions_->get();
        if (!session) {
            return std::nullopt;
        }
        x11::ScreenListing listing = session->windowsOnScreen();
        const Scale scale = screen_->keep(session, listing);
        std::vector<WindowInfo> list;
        for (const x11::TopLevel& window : listing.windows) {
            if (!window.desktop) {
                list.push_back(
                    {window.pid, window.id, scale.toPoints(window.bounds), window.layer});
            }
        }
        if (session->broken()) {
            return std::nullopt;
        }
        lastListing_->keep(session, std::move(listing.windows));
        return list;
    }

    std::optional<std::vector<DisplayId>> displaysWithRect(const PointRect& rect,
                                                           std::size_t maxDisplays) override {
        const auto session = sessions_->get();
        if (!session) {
            return std::nullopt;
        }
        const Scale scale = lastScale();
        std::vector<DisplayId> found;
        for (const x11::Monitor& monitor : screen_->monitors(session)) {
            if (found.size() < maxDisplays && overlap(scale.toPoints(monitor.frame), rect) > 0) {
                found.push_back(monitor.id);
            }
        }
        if (session->broken()) {
            return std::nullopt;
        }
        return found;
    }

    PointRect displayBounds(DisplayId display) override {
        const auto monitor = find(display);
        return monitor ? lastScale().toPoints(monitor->frame) : PointRect{};
    }

    WindowListImageFunction windowListImageFunction() override {
        return [sessions = sessions_, listing = lastListing_, screen = screen_](
                   const PointRect& bounds, const std::vector<WindowId>& ids,
                   std::uint32_t /*option: always the screen's own pixels*/) -> ImageRef {
            return windowListImage(*sessions, *listing, screen->last().toPixels(bounds), ids);
        };
    }

  private:
    // The scale the desktop stated when the windows were last listed: a capture resolves its
    // target from a listing and asks about displays and images after it, all in the points of
    // that listing.
    Scale lastScale() { return screen_->last(); }

    std::optional<x11::Monitor> find(DisplayId display) {
        const auto session = sessions_->get();
        if (!session) {
            return std::nullopt;
        }
        for (const x11::Monitor& monitor : screen_->monitors(session)) {
            if (monitor.id == display) {
                return monitor;
            }
        }
        return std::nullopt;
    }

    static ImageRef windowListImage(SessionCache& sessions, LastListing& listing,
                                    const PointRect& bounds, const std::vector<WindowId>& ids) {
        const auto session = sessions.get();
        const auto area = x11::pixelArea(bounds);
        if (!session || !area || ids.empty()) {
            return nullptr;
        }
        // The windows were listed just before, as a capture picks them from the list: only
        // where they are now is read again, unless one cannot be found that way.
        std::optional<std::vector<x11::TopLevel>> windows;
        if (auto listed = listing.find(session, ids)) {
            windows = session->locateAgain(*listed);
        }
        if (!windows) {
            windows = session->windowsOnScreen().windows;
            std::reverse(windows->begin(), windows->end());
        }
        std::vector<const x11::TopLevel*> bottomToTop;
        for (const x11::TopLevel& window : *windows) {
            if (std::find(ids.begin(), ids.end(), window.id) != ids.end()) {
                bottomToTop.push_back(&window);
            }
        }
        return session->image(*area, bottomToTop);
    }

    Result<SampleBufferRef> screenshot(const ContentFilter& filter,
                                       const StreamConfiguration& configuration) {
        if (!x11::renderable(configuration)) {
            return x11::x11Error(x11::Failure::badConfiguration);
        }
        const auto session = sessions_->get();
        if (!session) {
            return x11::x11Error(x11::Failure::cannotOpen);
        }
        // One frame draws only what shows: the desktop's hidden windows need not be asked about.
        const auto scene =
            x11::sceneOf(session->connection(), filter, session->windowsOnScreen().windows);
        const auto area = scene ? x11::pixelArea(scene->monitor.frame) : std::nullopt;
        if (!area) {
            return x11::x11Error(x11::Failure::displayGone);
        }
        auto buffer = session->frameBuffer(configuration.width, configuration.height);
        if (!session->render(*area, scene->shown, *buffer)) {
            // A server that is there and gave no image (a window whose client has not drawn
            // what was covered yet): no frame, as a screenshot without an image.
            if (session->broken()) {
                return x11::x11Error(x11::Failure::serverGone);
            }
            return makeSample(nullptr, FrameStatus::blank);
        }
        return makeSample(std::move(buffer), FrameStatus::complete);
    }

  public:
    const std::shared_ptr<SessionCache>& sessions() const { return sessions_; }

  private:
    std::shared_ptr<SessionCache> sessions_;
    std::shared_ptr<LastListing> lastListing_ = std::make_shared<LastListing>();
    std::shared_ptr<StatedScreen> screen_ = std::make_shared<StatedScreen>();
};

}  // namespace

std::shared_ptr<Platform> makeX11Platform(const std::string& displayName) {
    return std::make_shared<X11Platform>(displayName, false);
}

std::shared_ptr<Platform> makePreparedX11Platform(const std::string& displayName,
                                                  std::function<void()> afterwards) {
    auto platform = std::make_shared<X11Platform>(displayName, true);
    try {
        std::thread([sessions = platform->sessions(), afterwards] {
            const auto session = sessions->prepare();
            if (afterwards) {
                afterwards();
            }
            if (session) {
                session->prepareAfterFirstImage();
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the first capture gets ready by itself.
        if (afterwards) {
            afterwards();
        }
    }
    return platform;
}

}  // namespace kelm::platform
