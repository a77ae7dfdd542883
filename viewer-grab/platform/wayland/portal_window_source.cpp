#include "platform/wayland/portal_window_source.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/platform_error.h"
#include "platform/wayland/portal_bus.h"
#include "platform/wayland/portal_permission_store.h"
#include "platform/wayland/portal_request.h"
#include "platform/wayland/portal_session.h"

namespace kelm::platform::wayland {

namespace {

using portal::Deadline;

Deadline after(std::chrono::milliseconds limit) {
    return std::chrono::steady_clock::now() + limit;
}

PlatformError notGranted(const char* why) {
    return PlatformError(kStreamErrorDomain, kUserDeclined, why);
}

// A session that streams, and the PipeWire remote it opened.
class PortalWindowStream final : public WindowStream {
  public:
    PortalWindowStream(std::unique_ptr<portal::ScreenCastSession> session, int fd)
        : session_(std::move(session)), fd_(fd), nodeId_(session_->chosen().nodeId) {}
    ~PortalWindowStream() override {
        session_.reset();  // no notice after this, then the session is closed
        close(fd_);
    }
    PortalWindowStream(const PortalWindowStream&) = delete;
    PortalWindowStream& operator=(const PortalWindowStream&) = delete;

    int pipewireFd() const override { return fd_; }
    std::uint32_t nodeId() const override { return nodeId_; }

  private:
    std::unique_ptr<portal::ScreenCastSession> session_;
    int fd_;
    std::uint32_t nodeId_;
};

}  // namespace

PortalWindowSource::PortalWindowSource(portal::GrantStore store, PortalLimits limits,
                                       StreamSizeProbe probe)
    : store_(std::move(store)), limits_(limits), probe_(std::move(probe)) {}

std::optional<portal::StoredGrant> PortalWindowSource::usableGrant() {
    std::optional<portal::StoredGrant> grant = store_.load();
    if (!grant) {
        return std::nullopt;
    }
    std::optional<bool> stored;
    try {
        portal::BusPtr bus = portal::openSessionBus();
        stored =
            portal::grantInPermissionStore(bus.get(), grant->restoreToken, after(limits_.call));
    } catch (const PlatformError&) {
        // No bus to ask: the restore itself will tell.
    }
    if (stored == false) {
        store_.forget();
        return std::nullopt;
    }
    return grant;
}

bool PortalWindowSource::preflight() {
    std::lock_guard lock(mutex_);
    return usableGrant().has_value();
}

bool PortalWindowSource::request() {
    // One picker at a time; the grant's lock is not held while a person answers, so that
    // "status", grabs and warm streams go on meanwhile.
    std::lock_guard picking(pickerMutex_);
    {
        std::lock_guard lock(mutex_);
        if (usableGrant()) {
            return true;
        }
    }
    try {
        portal::ScreenCastSession session(after(limits_.call));
        if (session.start("", after(limits_.picker)) != portal::StartOutcome::started) {
            return false;
        }
        portal::ChosenWindow chosen = session.chosen();
        bool measured = false;
        if (chosen.restoreToken.empty()) {
            return false;  // a portal that cannot remember the choice grants nothing lasting
        }
        if ((chosen.width <= 0 || chosen.height <= 0) && probe_) {
            // KDE's portal names no size with the stream: its first frame tells it.
            const int fd = session.openPipeWireRemote(after(limits_.call));
            const auto size = probe_(fd, chosen.nodeId, limits_.call);
            close(fd);
            if (!size) {
                return false;  // a window that shows nothing cannot be grabbed either
            }
            chosen.width = size->first;
            chosen.height = size->second;
            measured = true;
        }
        std::lock_guard lock(mutex_);
        store_.save({chosen.restoreToken, chosen.width, chosen.height, measured});
        return true;
    } catch (const PlatformError&) {
        return false;
    }
}

std::optional<std::vector<SourceWindow>> PortalWindowSource::windows() {
    std::lock_guard lock(mutex_);
    std::optional<portal::StoredGrant> grant = usableGrant();
    if (!grant) {
        return std::nullopt;
    }
    SourceWindow window;
    window.id = kGrantedWindow;
    window.width = grant->width;
    window.height = grant->height;
    window.sizeFromFrames = grant->sizeFromFrames;
    return std::vector<SourceWindow>{window};
}

std::unique_ptr<WindowStream> PortalWindowSource::open(WindowId window, WindowClosedNotice closed) {
    std::lock_guard lock(mutex_);
    if (window != kGrantedWindow) {
        throw PlatformError(kWaylandErrorDomain, -ENOENT, "The window is no longer there.");
    }
    std::optional<portal::StoredGrant> grant = usableGrant();
    if (!grant) {
        throw notGranted("No window is shared with the helper; share one with \"request\".");
    }
    auto session = std::make_unique<portal::ScreenCastSession>(after(limits_.call));
    // The portal takes a token out of its store while it restores it and puts it back only
    // when the restore succeeds: whatever else happened, the grant is spent.
    if (session->start(grant->restoreToken, after(limits_.restore)) !=
        portal::StartOutcome::started) {
        store_.forget();
        throw notGranted(
            "The window shared with the helper can no longer be restored; share it again "
            "with \"request\".");
    }
    const portal::ChosenWindow& chosen = session->chosen();
    if (!chosen.restoreToken.empty()) {
        // A portal that names no size with the stream keeps the size measured at the grant.
        const bool sized = chosen.width > 0 && chosen.height > 0;
        try {
            store_.save(sized
                            ? portal::StoredGrant{chosen.restoreToken, chosen.width, chosen.height}
                            : portal::StoredGrant{chosen.restoreToken, grant->width, grant->height,
                                                  grant->sizeFromFrames});
        } catch (const PlatformError&) {
            // The old token is spent: without the new one there is no grant to keep.
            store_.forget();
        }
    }
    const int fd = session->openPipeWireRemote(after(limits_.call));
    try {
        session->watchClosed(std::move(closed));
        return std::make_unique<PortalWindowStream>(std::move(session), fd);
    } catch (...) {
        close(fd);
        throw;
    }
}

std::shared_ptr<WindowSource> makePortalWindowSource(PortalLimits limits, StreamSizeProbe probe) {
    std::optional<std::filesystem::path> folder = portal::GrantStore::defaultFolder();
    if (!folder) {
        return nullptr;
    }
    try {
        portal::BusPtr bus = portal::openSessionBus();
        char** names = nullptr;
        char** activatable = nullptr;
        if (sd_bus_list_names(bus.get(), &names, &activatable) < 0) {
            return nullptr;
        }
        bool found = false;
        for (char** list : {names, activatable}) {
            for (char** name = list; name != nullptr && *name != nullptr; ++name) {
                found = found || std::string_view(*name) == portal::kPortalService;
                free(*name);
            }
            free(list);
        }
        if (!found) {
            return nullptr;
        }
    } catch (const PlatformError&) {
        return nullptr;
    }
    return std::make_shared<PortalWindowSource>(portal::GrantStore(*folder), limits,
                                                std::move(probe));
}

}  // namespace kelm::platform::wayland
