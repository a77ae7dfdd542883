#pragma once

// The desktop portal's ScreenCast as a window source (any desktop with a portal backend: GNOME,
// KDE, ...). The portal lets a person pick a window; it never tells which process owns it.
// So this source offers at most one window, the one the stored grant names, with no pid:
//
//   request    shows the portal's window picker (when no usable grant is stored) and stores the
//              grant it returns; a declined or closed picker is no permission;
//   preflight  whether a grant is stored that should restore: the permission store is asked
//              where it can tell; nothing is shown;
//   windows    the granted window, or nothing without a usable grant;
//   open       restores the grant (a new session of its own) without a dialog. A grant the
//              portal cannot restore by itself (GNOME: no window of that app id and title)
//              brings the picker back: that dialog is closed when the restore's short limit
//              passes, the grant is forgotten, and open fails as a declined permission.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/wayland/portal_grant_store.h"
#include "platform/wayland/window_source.h"

namespace kelm::platform::wayland {

// The width and height of the window a PipeWire node streams (its remote a descriptor the caller
// keeps owning), from its first frame within a limit; nothing when none came. For a portal that
// does not say the size with the stream (KDE's).
using StreamSizeProbe = std::function<std::optional<std::pair<std::int64_t, std::int64_t>>(
    int remote, std::uint32_t node, std::chrono::milliseconds limit)>;

struct PortalLimits {
    // A portal call that shows nothing; a restore answers within tens of milliseconds.
    std::chrono::milliseconds call{5000};
    // How long a restore may take (tens of milliseconds as a rule) before it is taken for the
    // portal asking a person: below the 1.5 seconds a one-shot capture may take, so that a grab
    // answers that the grant is gone rather than that it ran out of time.
    std::chrono::milliseconds restore{1200};
    // How long "request" waits for the person to answer the picker.
    std::chrono::milliseconds picker{120000};
};

class PortalWindowSource final : public WindowSource {
  public:
    // The one window a grant names.
    static constexpr WindowId kGrantedWindow = 1;

    // `probe` measures a chosen window whose size the portal does not give; without it such a
    // window is granted at no size.
    PortalWindowSource(portal::GrantStore store, PortalLimits limits, StreamSizeProbe probe = {});

    bool preflight() override;
    bool request() override;
    std::optional<std::vector<SourceWindow>> windows() override;
    std::unique_ptr<WindowStream> open(WindowId window, WindowClosedNotice closed) override;

  private:
    // The stored grant if the permission store does not say it is gone (a gone one is
    // forgotten). Called with mutex_ held.
    std::optional<portal::StoredGrant> usableGrant();

    // One use of the grant at a time: the portal takes a token out of its store while it
    // restores it, and a new grant is stored whole before anyone restores it.
    std::mutex mutex_;
    // One picker at a time (taken before mutex_, never while holding it).
    std::mutex pickerMutex_;
    portal::GrantStore store_;
    PortalLimits limits_;
    StreamSizeProbe probe_;
};

// The portal source of the session bus; nothing when the bus has no desktop portal or no grant
// store can be placed (no home folder).
std::shared_ptr<WindowSource> makePortalWindowSource(PortalLimits limits = {},
                                                     StreamSizeProbe probe = {});

}  // namespace kelm::platform::wayland
