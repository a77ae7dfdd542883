#pragma once

// The platform seam of kelm-viewer-grab: every screen-capture, window-server and imaging
// service the capture logic needs, in plain C++ types. Nothing above this seam knows which
// backend answers (X11 in production, the scripted double in tests, CoreGraphics and a capture
// framework on other systems).
//
// For backend authors:
// - Every operation may be called from any thread, concurrently with any other.
// - Synchronous operations never block on the user and answer "nothing" when the service has
//   no answer now; they throw PlatformError only where a comment says so. Transport errors of
//   the backend (a window that vanished between two calls) are such answers, never a crash.
// - Asynchronous operations call their completion exactly once, from any thread, possibly
//   before the call returns. Callers never hold a lock across the call.
// - This header changes only by addition: new operations get a default implementation here so
//   that existing backends keep compiling.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/colour_space.h"
#include "platform/content.h"
#include "platform/geometry.h"
#include "platform/image.h"
#include "platform/pixel_buffer.h"
#include "platform/platform_error.h"
#include "platform/stream.h"

namespace kelm::platform {

// The answer of an asynchronous operation: a value or the platform's error.
template <class T>
using Result = std::variant<T, PlatformError>;

using ShareableContentCompletion = std::function<void(Result<ShareableContent>)>;
using SampleCompletion = std::function<void(Result<SampleBufferRef>)>;

// How many displays displaysWithRect is asked for at most by the capture logic.
inline constexpr std::size_t kMaxDisplaysPerRect = 16;

class Platform {
  public:
    virtual ~Platform() = default;

    // --- Permission ---

    // Whether this process may record the screen. Never asks the user.
    virtual bool preflightScreenCaptureAccess() = 0;
    // Asks the user where that is possible; true when the permission is granted now.
    virtual bool requestScreenCaptureAccess() = 0;
    // Whether this process may record the windows of `process`, for a backend that serves
    // processes through services with permissions of their own. Never asks the user.
    virtual bool preflightScreenCaptureAccessOfProcess(ProcessId /*process*/) {
        return preflightScreenCaptureAccess();
    }
    // Why capture cannot go on now although nothing was refused: the service that grants it
    // was there and has stopped answering (kPlatformErrorDomain, kNotAnswering), or it went
    // away (the backend's own error). Nothing while it answers, and where it refuses. Asked
    // after a preflight or a shareable-content query failed; never waits for the service.
    virtual std::optional<PlatformError> captureServiceLost() { return std::nullopt; }
    // Whether a capture is waiting on a service that has answered nothing for at least `quiet`
    // (another client holds it, or it stopped), where the backend can tell. Never waits.
    virtual bool captureServiceSilent(std::chrono::milliseconds /*quiet*/) { return false; }

    // --- Screen-capture service ---

    // The applications, windows and displays that can be captured. Desktop windows are left out
    // when asked; with onScreenWindowsOnly only windows currently on screen are listed.
    virtual void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                     ShareableContentCompletion completion) = 0;

    // The same content as a capture of one process sees it. A backend that serves some
    // processes through another service, or that cannot tell who owns a window (a person
    // chose it), answers here for that process alone; the others answer the whole content.
    virtual void getShareableContentOfProcess(ProcessId /*process*/, bool excludeDesktopWindows,
                                              bool onScreenWindowsOnly,
                                              ShareableContentCompletion completion) {
        getShareableContent(excludeDesktopWindows, onScreenWindowsOnly, std::move(completion));
    }

    // A stream that is not yet capturing. The delegate is held weakly and gets the stop notice.
    virtual StreamRef createStream(const ContentFilter& filter,
                                   const StreamConfiguration& configuration,
                                   std::weak_ptr<StreamDelegate> delegate) = 0;

    // Whether the one-shot screenshot service exists on this system.
    virtual bool screenshotServiceAvailable() = 0;
    // One frame of the filter, rendered as the configuration says. Only called when the service
    // is available.
    virtual void captureScreenshot(const ContentFilter& filter,
                                   const StreamConfiguration& configuration,
                                   SampleCompletion completion) = 0;
    // Lets go of what the service keeps open between screenshots so that the next one comes
    // sooner (a desktop's capture session); a later screenshot opens anew. Called when
    // streaming stops and when the helper ends.
    virtual void releaseCaptureSessions() {}

    // --- Window server ---

    // The display's current mode, or nothing when it cannot be read.
    virtual std::optional<DisplayMode> displayMode(DisplayId display) = 0;

    // The windows currently on screen, front to back, without desktop elements; nothing when
    // the window server gives no list.
    virtual std::optional<std::vector<WindowInfo>> onScreenWindowList() = 0;
    // The same list as an image of one process's windows needs it: nothing when that process's
    // windows cannot be imaged through windowListImageFunction.
    virtual std::optional<std::vector<WindowInfo>> onScreenWindowListOfProcess(
        ProcessId /*process*/) {
        return onScreenWindowList();
    }

    // The displays that meet a rectangle of global points, at most maxDisplays of them; nothing
    // when the query fails.
    virtual std::optional<std::vector<DisplayId>> displaysWithRect(const PointRect& rect,
                                                                   std::size_t maxDisplays) = 0;

    // A display's rectangle in global points (an empty rectangle for an unknown display).
    virtual PointRect displayBounds(DisplayId display) = 0;

    // The function that images a list of windows, looked up once at start; empty when this
    // system has none.
    virtual WindowListImageFunction windowListImageFunction() = 0;
};

using PlatformRef = std::shared_ptr<Platform>;

}  // namespace kelm::platform
