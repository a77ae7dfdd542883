#include "platform/wayland/kde_window_source.h"

#include <plasma-virtual-desktop-client-protocol.h>
#include <plasma-window-management-client-protocol.h>
#include <wayland-client.h>
#include <zkde-screencast-unstable-v1-client-protocol.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/wayland/kde_connection.h"
#include "platform/wayland/kde_virtual_desktops.h"
#include "platform/wayland/kde_window_list.h"
#include "platform/wayland/wayland_errors.h"

namespace kelm::platform::wayland {

namespace {

using namespace std::chrono_literals;

// How long KWin may take to answer a listing or a stream; on a loaded machine it answers in
// milliseconds, so one that takes longer is gone or stuck.
constexpr auto kAnswerTime = 5s;

// Windows are announced with their UUIDs since version 13.
constexpr std::uint32_t kManagerVersion = 13;
constexpr std::uint32_t kScreencastVersion = 1;
constexpr std::uint32_t kVirtualDesktopVersion = 1;

// What KWin answered, or did not, besides a window that is gone.
[[noreturn]] void fail(const std::string& description) {
    throw PlatformError(kWaylandErrorDomain, static_cast<std::int64_t>(Failure::streamFailed),
                        description);
}

// One window stream asked of KWin, from the request to its release.
struct StreamState {
    enum class Phase { asked, created, failed };

    // Set on the connection's thread, read by the thread that opens the stream.
    std::mutex mutex;
    std::condition_variable answered;
    Phase phase = Phase::asked;
    std::uint32_t node = 0;
    std::string error;

    zkde_screencast_stream_unstable_v1* proxy = nullptr;  // the connection's thread's

    // The closed notice runs on a thread of its own, so that whatever it does (even dropping the
    // last reference to the source) never runs on, or waits for, the connection's thread. The
    // release takes noticeMutex, so that no notice starts after it, unless it is called from
    // inside the notice itself.
    WindowClosedNotice notice;
    std::mutex noticeMutex;
    std::atomic<std::thread::id> noticeThread{};
    bool released = false;
    bool noticed = false;
};

// The first answer counts. Returns the phase before it: a stream that had been created is one
// whose end the notice must tell.
StreamState::Phase answer(StreamState& state, StreamState::Phase phase, std::uint32_t node,
                          std::string error) {
    std::lock_guard lock(state.mutex);
    const auto before = state.phase;
    if (before == StreamState::Phase::asked) {
        state.phase = phase;
        state.node = node;
        state.error = std::move(error);
    }
    state.answered.notify_all();
    return before;
}

// Ends the stream as the compositor did: an open that waits fails, an open stream is noticed.
void endStream(const std::shared_ptr<StreamState>& state, const std::string& why) {
    if (answer(*state, StreamState::Phase::failed, 0, why) != StreamState::Phase::created) {
        return;
    }
    std::thread([state] {
        std::lock_guard lock(state->noticeMutex);
        if (state->released || state->noticed || !state->notice) {
            return;
        }
        state->noticed = true;
        state->noticeThread = std::this_thread::get_id();
        state->notice();
        state->noticeThread = std::thread::id();
    }).detach();
}

// A listing asked for: answered once KWin has sent everything up to a sync and every window it
// announced has sent its initial state.
struct Listing {
    std::promise<std::optional<std::vector<SourceWindow>>> result;
    int syncs = 0;
};

// A window announced before a sync sends its initial state right after it, so one more sync
// settles the list; a few more cover windows announced meanwhile. A window that never settles
// is left out rather than waited for.
constexpr int kListingSyncs = 4;

}  // namespace

// Everything the source and its streams share; its Wayland objects live on the connection's
// thread.
class KdeSession {
  public:
    ~KdeSession() {
        if (!connection_) {
            return;
        }
        connection_->post([this] {
            dropListings();
            // Streams hold the session: any left here were released, and their tasks ran.
            for (const auto& stream : streams_) {
                zkde_screencast_stream_unstable_v1_close(stream->proxy);
            }
            list_.reset();
            desktops_.reset();
            if (screencast_ != nullptr) {
                zkde_screencast_unstable_v1_destroy(screencast_);
            }
            if (registry_ != nullptr) {
                wl_registry_destroy(registry_);
            }
        });
        connection_.reset();
    }

    static std::shared_ptr<KdeSession> connect(std::shared_ptr<WindowIds> ids) {
        auto session = std::shared_ptr<KdeSession>(new KdeSession());
        session->connection_ = KdeConnection::open([raw = session.get()] { raw->lost(); });
        if (!session->connection_ || !session->bindGlobals()) {
            return nullptr;
        }
        session->list_ = std::make_unique<KdeWindowList>(session->manager_, std::move(ids));
        if (session->desktopManager_ != nullptr) {
            session->desktops_ = std::make_unique<KdeVirtualDesktops>(session->desktopManager_);
        }
        session->connection_->start();
        return session;
    }

    bool alive() const { return connection_->alive(); }

    std::optional<std::vector<SourceWindow>> windows() {
        auto* listing = new Listing();
        auto result = listing->result.get_future();
        connection_->post([this, listing] {
            if (!connection_->alive()) {
                listing->result.set_value(std::nullopt);
                delete listing;
                return;
            }
            awaitSync(listing);
        });
        if (result.wait_for(kAnswerTime) != std::future_status::ready) {
            return std::nullopt;
        }
        return result.get();
    }

    std::shared_ptr<StreamState> open(WindowId window, WindowClosedNotice closed) {
        auto state = std::make_shared<StreamState>();
        state->notice = std::move(closed);
        connection_->post([this, state, window] { ask(state, window); });

        std::unique_lock lock(state->mutex);
        if (!state->answered.wait_for(lock, kAnswerTime,
                                      [&] { return state->phase != StreamState::Phase::asked; })) {
            lock.unlock();
            release(state);
            fail("KWin did not answer the request for a window stream.");
        }
        if (state->phase == StreamState::Phase::failed) {
            const std::string error = state->error;
            lock.unlock();
            release(state);
            if (error.empty()) {
                throw waylandError(Failure::windowGone);
            }
            fail(error);
        }
        return state;
    }

    void release(const std::shared_ptr<StreamState>& state) {
        {
            // From inside its own notice the lock is held already, by this very thread.
            std::unique_lock lock(state->noticeMutex, std::defer_lock);
            if (state->noticeThread.load() != std::this_thread::get_id()) {
                lock.lock();
            }
            state->released = true;
        }
        connection_->post([this, state] {
            if (streams_.erase(state) != 0) {
                zkde_screencast_stream_unstable_v1_close(state->proxy);
            }
        });
    }

  private:
    KdeSession() = default;

    bool bindGlobals() {
        static const wl_registry_listener events = {
            .global =
                [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                   std::uint32_t version) {
                    auto& self = *static_cast<KdeSession*>(data);
                    if (std::strcmp(interface, org_kde_plasma_window_management_interface.name) ==
                            0 &&
                        version >= kManagerVersion && self.manager_ == nullptr) {
                        self.manager_ =
                            static_cast<org_kde_plasma_window_management*>(wl_registry_bind(
                                registry, name, &org_kde_plasma_window_management_interface,
                                kManagerVersion));
                    } else if (std::strcmp(interface, zkde_screencast_unstable_v1_interface.name) ==
                                   0 &&
                               self.screencast_ == nullptr) {
                        self.screencast_ = static_cast<zkde_screencast_unstable_v1*>(
                            wl_registry_bind(registry, name, &zkde_screencast_unstable_v1_interface,
                                             kScreencastVersion));
                    } else if (std::strcmp(
                                   interface,
                                   org_kde_plasma_virtual_desktop_management_interface.name) == 0 &&
                               self.desktopManager_ == nullptr) {
                        self.desktopManager_ =
                            static_cast<org_kde_plasma_virtual_desktop_management*>(
                                wl_registry_bind(
                                    registry, name,
                                    &org_kde_plasma_virtual_desktop_management_interface,
                                    kVirtualDesktopVersion));
                    }
                },
            .global_remove = [](void*, wl_registry*, std::uint32_t) {},
        };
        // Still on the thread that connected: the connection's own thread starts after this.
        registry_ = wl_display_get_registry(connection_->display());
        wl_registry_add_listener(registry_, &events, this);
        if (!connection_->roundtrip(kAnswerTime) || manager_ == nullptr || screencast_ == nullptr) {
            if (manager_ != nullptr) {
                org_kde_plasma_window_management_destroy(manager_);
                manager_ = nullptr;
            }
            if (desktopManager_ != nullptr) {
                org_kde_plasma_virtual_desktop_management_destroy(desktopManager_);
                desktopManager_ = nullptr;
            }
            return false;
        }
        return true;
    }

    // On the connection's thread from here on.

    void awaitSync(Listing* listing) {
        auto* sync = wl_display_sync(connection_->display());
        wl_callback_add_listener(sync, &kSyncEvents, this);
        listings_[sync] = listing;
    }

    void dropListings() {
        for (auto& [sync, listing] : listings_) {
            wl_callback_destroy(sync);
            listing->result.set_value(std::nullopt);
            delete listing;
        }
        listings_.clear();
    }

    static void onSync(void* data, wl_callback* callback, std::uint32_t) {
        auto& self = *static_cast<KdeSession*>(data);
        auto* listing = self.listings_.at(callback);
        self.listings_.erase(callback);
        wl_callback_destroy(callback);
        const bool settled =
            self.list_->settled() && (!self.desktops_ || self.desktops_->settled());
        if (!settled && ++listing->syncs < kListingSyncs) {
            self.awaitSync(listing);
            return;
        }
        // Without virtual desktops (a KWin that does not offer them) every window shows.
        listing->result.set_value(
            self.list_->windows(self.desktops_ ? self.desktops_->current() : std::nullopt));
        delete listing;
    }

    static const wl_callback_listener kSyncEvents;

    void ask(const std::shared_ptr<StreamState>& state, WindowId window) {
        if (!connection_->alive()) {
            answer(*state, StreamState::Phase::failed, 0, "KWin has gone away.");
            return;
        }
        const auto uuid = list_->uuid(window);
        if (!uuid) {
            answer(*state, StreamState::Phase::failed, 0, {});  // the window is gone
            return;
        }
        state->proxy = zkde_screencast_unstable_v1_stream_window(
            screencast_, uuid->c_str(), ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_HIDDEN);
        zkde_screencast_stream_unstable_v1_add_listener(state->proxy, &kStreamEvents, this);
        streams_.insert(state);
    }

    std::shared_ptr<StreamState> streamOf(zkde_screencast_stream_unstable_v1* proxy) const {
        const auto at = std::find_if(streams_.begin(), streams_.end(),
                                     [&](const auto& state) { return state->proxy == proxy; });
        return at == streams_.end() ? nullptr : *at;
    }

    // Defined after the class: their handlers reach into it.
    static const zkde_screencast_stream_unstable_v1_listener kStreamEvents;

    void lost() {
        dropListings();
        for (const auto& state : streams_) {
            endStream(state, "KWin has gone away.");
        }
    }

    std::unique_ptr<KdeConnection> connection_;
    wl_registry* registry_ = nullptr;
    org_kde_plasma_window_management* manager_ = nullptr;                  // handed to list_
    org_kde_plasma_virtual_desktop_management* desktopManager_ = nullptr;  // to desktops_
    zkde_screencast_unstable_v1* screencast_ = nullptr;
    std::unique_ptr<KdeWindowList> list_;
    std::unique_ptr<KdeVirtualDesktops> desktops_;  // nothing when KWin offers none
    std::map<wl_callback*, Listing*> listings_;     // each waiting for its sync
    std::set<std::shared_ptr<StreamState>> streams_;
};

const wl_callback_listener KdeSession::kSyncEvents = {.done = onSync};

const zkde_screencast_stream_unstable_v1_listener KdeSession::kStreamEvents = {
    .closed =
        [](void* data, zkde_screencast_stream_unstable_v1* proxy) {
            if (auto state = static_cast<KdeSession*>(data)->streamOf(proxy)) {
                endStream(state, {});  // the window went
            }
        },
    .created =
        [](void* data, zkde_screencast_stream_unstable_v1* proxy, std::uint32_t node) {
            if (auto state = static_cast<KdeSession*>(data)->streamOf(proxy)) {
                answer(*state, StreamState::Phase::created, node, {});
            }
        },
    .failed =
        [](void* data, zkde_screencast_stream_unstable_v1* proxy, const char* error) {
            if (auto state = static_cast<KdeSession*>(data)->streamOf(proxy)) {
                answer(*state, StreamState::Phase::failed, 0,
                       std::string("KWin refused the window stream: ") + error + ".");
            }
        },
};

namespace {

class KdeWindowStream final : public WindowStream {
  public:
    KdeWindowStream(std::shared_ptr<KdeSession> session, std::shared_ptr<StreamState> state)
        : session_(std::move(session)), state_(std::move(state)) {}
    ~KdeWindowStream() override { session_->release(state_); }

    int pipewireFd() const override { return -1; }
    std::uint32_t nodeId() const override { return state_->node; }

  private:
    std::shared_ptr<KdeSession> session_;
    std::shared_ptr<StreamState> state_;
};

class KdeWindowSource final : public WindowSource {
  public:
    KdeWindowSource(std::shared_ptr<KdeSession> session, std::shared_ptr<WindowIds> ids)
        : session_(std::move(session)), ids_(std::move(ids)) {}

    // The grant is the .desktop file: there is nobody to ask.
    bool preflight() override { return session()->alive(); }
    bool request() override { return session()->alive(); }

    std::optional<std::vector<SourceWindow>> windows() override { return session()->windows(); }

    std::unique_ptr<WindowStream> open(WindowId window, WindowClosedNotice closed) override {
        auto session = this->session();
        auto state = session->open(window, std::move(closed));
        return std::make_unique<KdeWindowStream>(std::move(session), std::move(state));
    }

  private:
    // The session, connected again when KWin has gone: Plasma restarts a KWin that crashed on
    // the same socket, and the helper outlives it. Ids go on counting, so that no id of an old
    // listing names a window of the new one.
    std::shared_ptr<KdeSession> session() {
        std::lock_guard lock(mutex_);
        if (!session_->alive()) {
            if (auto fresh = KdeSession::connect(ids_)) {
                session_ = std::move(fresh);
            }
        }
        return session_;
    }

    std::mutex mutex_;
    std::shared_ptr<KdeSession> session_;
    std::shared_ptr<WindowIds> ids_;
};

}  // namespace

std::shared_ptr<WindowSource> makeKdeWindowSource() {
    auto ids = std::make_shared<WindowIds>(1);
    auto session = KdeSession::connect(ids);
    if (!session) {
        return nullptr;
    }
    return std::make_shared<KdeWindowSource>(std::move(session), std::move(ids));
}

}  // namespace kelm::platform::wayland
