/*
 * Puts off the choice of a window source until the first call that needs one, then forwards that
 * call and later ones to it. The KDE source is tried first and the portal only when that gives
 * null, each only where it was compiled in. With no source, queries answer false or nothing and
 * open() throws.
 */
#include "platform/wayland/desktop_window_source.h"

#include <mutex>

#include "platform/wayland/wayland_errors.h"
#include "platform/wayland/wayland_stream.h"
#ifdef KELM_KDE_WINDOW_SOURCE
#include "platform/wayland/kde_window_source.h"
#endif
#ifdef KELM_PORTAL_WINDOW_SOURCE
#include "platform/wayland/portal_window_source.h"
#endif

namespace kelm::platform::wayland {

namespace {

WindowSourceRef chooseSource() {
    WindowSourceRef source;
#ifdef KELM_KDE_WINDOW_SOURCE
    source = makeKdeWindowSource();
#endif
#ifdef KELM_PORTAL_WINDOW_SOURCE
    if (!source) {
        source = makePortalWindowSource({}, firstFrameSize);
    }
#endif
    return source;
}

class ChosenOnFirstUse : public WindowSource {
  public:
    bool present() override { return chosen() != nullptr; }
    bool preflight() override {
        const auto source = chosen();
        return source && source->preflight();
    }
    bool request() override {
        const auto source = chosen();
        return source && source->request();
    }
    std::optional<std::vector<SourceWindow>> windows() override {
        const auto source = chosen();
        return source ? source->windows() : std::nullopt;
    }
    std::unique_ptr<WindowStream> open(WindowId window, WindowClosedNotice closed) override {
        const auto source = chosen();
        if (!source) {
            throw waylandError(Failure::windowsUnknown);
        }
        return source->open(window, std::move(closed));
    }

  private:
    WindowSourceRef chosen() {
        // Concurrent first callers wait here for one choice, and call_once makes source_ readable
        // without a lock afterwards. A null choice is final too; an exception from chooseSource()
        // leaves the flag unset, so the next call tries again.
        std::call_once(once_, [this] { source_ = chooseSource(); });
        return source_;
    }

    std::once_flag once_;
    WindowSourceRef source_;
};

}  // namespace

WindowSourceRef makeDesktopWindowSource() {
    return std::make_shared<ChosenOnFirstUse>();
}

}  // namespace kelm::platform::wayland
