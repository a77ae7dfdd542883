#pragma once

// Redirecting windows, and which parts of their fresh pixmaps their clients have drawn.

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "base/thread_safety.h"
#include "platform/x11/connection/connection.h"
#include "platform/x11/windows/area.h"
#include "platform/x11/windows/window_list.h"

namespace kelm::platform::x11 {

// Redirects the windows, and knows which parts of their fresh pixmaps hold what their clients
// drew. A window's new pixmap starts as a copy of the screen where the window is: right where the
// window showed, and elsewhere (under other windows, off the screen) the pixels of whatever
// showed there instead, until its client draws those parts again. The server exposes them to
// it, and a client that draws on exposure (a GL client, most toolkits) does so in its own time;
// one without (a background it leaves to the server) has them painted by the server at once.
// DAMAGE tells what was drawn since.
//
// Only the connection that redirects the windows first finds them covered: the others see
// pixmaps already. So the one-shot session's connection does it for every stream as well (see
// Redirection). Any number of threads may use it.
class UndrawnParts {
  public:
    // How long after the redirection an image waits for a client to draw what was exposed. A
    // client that draws on exposure does so within a frame or two (GL clients swap at 60 Hz),
    // tens of milliseconds more on a busy machine; a grab asks for its frame under a limit of
    // a second and a half, and a parent waits for its grab. An image that still misses parts
    // by then is not made: a later one is, once the client has drawn them.
    static constexpr std::chrono::milliseconds kDrawLimit{250};

    explicit UndrawnParts(std::shared_ptr<Connection> connection);
    ~UndrawnParts();
    UndrawnParts(const UndrawnParts&) = delete;
    UndrawnParts& operator=(const UndrawnParts&) = delete;

    // Redirects the windows of the screen (see Connection::redirect), noting the parts of
    // `windows` that did not show on the screen then. Ask it holding a ServerHold, so that
    // nothing is drawn between what is noted and the redirection; one round trip. Without
    // DAMAGE nothing is noted.
    void redirect(const std::vector<const TopLevel*>& windows) EXCLUDES(lock_);

    // Whether every part of the windows inside the area holds what their clients drew; waits
    // for it until kDrawLimit after the redirection. One round trip per look while a window
    // there has parts not drawn, none once all of them are.
    bool awaitDrawn(const PixelArea& area, const std::vector<const TopLevel*>& windows)
        EXCLUDES(lock_);

  private:
    struct Watched {
        xcb_window_t frame = 0;
        xcb_damage_damage_t damage = 0;
        xcb_xfixes_region_t undrawn = 0;  // from the inside corner of the frame, as DAMAGE
    };
    void forget(const Watched& watched);

    std::shared_ptr<Connection> connection_;
    Mutex lock_;
    std::vector<Watched> watched_ GUARDED_BY(lock_);
    std::atomic<bool> watching_{false};  // whether watched_ holds any: most images ask nothing
    xcb_xfixes_region_t drawn_ GUARDED_BY(lock_) = 0;  // one window's damage at the last look
    std::chrono::steady_clock::time_point drawBy_ GUARDED_BY(lock_);
};

// How a stream has the windows redirected and learns whether what it reads of them is drawn:
// through the one-shot session (its redirect and awaitDrawn), which then knows it for the
// images of grabs too. Empty: the stream's own connection redirects, unwatched.
struct Redirection {
    std::function<void(const std::vector<const TopLevel*>& watched)> redirect;
    std::function<bool(const PixelArea& area, const std::vector<const TopLevel*>& windows)>
        awaitDrawn;
};

}  // namespace kelm::platform::x11
