/*
 * Finds the portal backend's picker window among KWin's windows and answers it with synthetic
 * pointer and key events. The constructor connects to KWin's socket and binds the two globals it
 * needs; from then on events fill a table of windows keyed by uuid, and picker() only reads that
 * table. The table changes only while events are dispatched, so the loops in answer() alternate
 * between dispatching and looking. Everything runs on the caller's thread, with the table as the
 * state shared between the listeners and the methods.
 */
#include "kde_picker.h"

#include <fake-input-client-protocol.h>
#include <plasma-window-management-client-protocol.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

namespace kelm::waylandtest {

namespace {

using namespace std::chrono_literals;

// The picker's window is the portal backend's.
constexpr const char* kPickerAppId = "org.freedesktop.impl.portal.desktop.kde";
// Linux input codes (linux/input-event-codes.h).
constexpr std::uint32_t kButtonLeft = 0x110;
constexpr std::uint32_t kKeyEscape = 1;
constexpr std::uint32_t kKeyEnter = 28;

}  // namespace

// What KWin has told about one window so far. The fields fill in one event at a time, so a window
// can be listed here before its app id or geometry is known.
struct KdePicker::Window {
    org_kde_plasma_window* proxy = nullptr;
    std::string appId;
    // Empty until the first geometry event, which keeps an unplaced window apart from one at 0,0.
    std::optional<Geometry> geometry;
    // True from initial_state until unmapped. An unmapped window keeps its entry, and its proxy,
    // until close().
    bool ready = false;
};

struct KdePicker::Windows {
    // Each window's listener holds a pointer to its value here. std::map never moves its nodes, so
    // those pointers survive later insertions; a container that relocates its elements would break
    // them.
    std::map<std::string, Window> byUuid;
    org_kde_plasma_window_management* manager = nullptr;
};

namespace {

// The listener data of a window proxy is its entry in Windows::byUuid.
KdePicker::Window& of(void* data) {
    return *static_cast<KdePicker::Window*>(data);
}
void ignoreText(void*, org_kde_plasma_window*, const char*) {}

// libwayland calls every slot of a listener: what is not needed is ignored.
const org_kde_plasma_window_listener kWindowEvents = {
    .title_changed = ignoreText,
    .app_id_changed = [](void* data, org_kde_plasma_window*,
                         const char* appId) { of(data).appId = appId; },
    .state_changed = [](void*, org_kde_plasma_window*, std::uint32_t) {},
    .virtual_desktop_changed = [](void*, org_kde_plasma_window*, std::int32_t) {},
    .themed_icon_name_changed = ignoreText,
    .unmapped = [](void* data, org_kde_plasma_window*) { of(data).ready = false; },
    .initial_state = [](void* data, org_kde_plasma_window*) { of(data).ready = true; },
    .parent_window = [](void*, org_kde_plasma_window*, org_kde_plasma_window*) {},
    .geometry =
        [](void* data, org_kde_plasma_window*, std::int32_t x, std::int32_t y, std::uint32_t width,
           std::uint32_t height) {
            of(data).geometry =
                KdePicker::Geometry{x, y, static_cast<int>(width), static_cast<int>(height)};
        },
    .icon_changed = [](void*, org_kde_plasma_window*) {},
    .pid_changed = [](void*, org_kde_plasma_window*, std::uint32_t) {},
    .virtual_desktop_entered = ignoreText,
    .virtual_desktop_left = ignoreText,
    .application_menu = [](void*, org_kde_plasma_window*, const char*, const char*) {},
    .activity_entered = ignoreText,
    .activity_left = ignoreText,
    .resource_name_changed = ignoreText,
};

const org_kde_plasma_window_management_listener kManagerEvents = {
    .show_desktop_changed = [](void*, org_kde_plasma_window_management*, std::uint32_t) {},
    .window = [](void*, org_kde_plasma_window_management*, std::uint32_t) {},
    .stacking_order_changed = [](void*, org_kde_plasma_window_management*, wl_array*) {},
    .stacking_order_uuid_changed = [](void*, org_kde_plasma_window_management*, const char*) {},
    .window_with_uuid =
        [](void* data, org_kde_plasma_window_management* manager, std::uint32_t, const char* uuid) {
            // This is the table owned by the KdePicker, passed when the constructor adds the
            // listener.
            auto& windows = *static_cast<KdePicker::Windows*>(data);
            // A uuid announced twice keeps its first entry and proxy; try_emplace reports it as
            // not fresh, so no second proxy is made that nobody would destroy.
            auto [at, fresh] = windows.byUuid.try_emplace(uuid);
            if (fresh) {
                at->second.proxy =
                    org_kde_plasma_window_management_get_window_by_uuid(manager, uuid);
                // Added right after the request, before anything else is dispatched: libwayland
                // drops the events of a proxy that has no listener.
                org_kde_plasma_window_add_listener(at->second.proxy, &kWindowEvents, &at->second);
            }
        },
};

// Collects what the registry announces; a pointer left null means the global was not offered in a
// sufficient version.
struct Globals {
    org_kde_kwin_fake_input* input = nullptr;
    org_kde_plasma_window_management* manager = nullptr;
};

const wl_registry_listener kRegistryEvents = {
    .global =
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
           std::uint32_t version) {
            auto& globals = *static_cast<Globals*>(data);
            // Both globals are bound at a fixed version. A compositor with an older one counts as
            // not offering it, and one with a newer version sends no events beyond the version
            // bound here.
            if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 &&
                version >= 4) {
                globals.input = static_cast<org_kde_kwin_fake_input*>(
                    wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
            } else if (std::strcmp(interface, org_kde_plasma_window_management_interface.name) ==
                           0 &&
                       version >= 13) {
                globals.manager = static_cast<org_kde_plasma_window_management*>(wl_registry_bind(
                    registry, name, &org_kde_plasma_window_management_interface, 13));
            }
        },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

}  // namespace

KdePicker::KdePicker(const std::string& runtimeDir, const std::string& waylandDisplay)
    : windows_(std::make_unique<Windows>()) {
    // The path is built from the arguments, so the picker can join a desktop that this process's
    // own environment does not name.
    const std::string path = runtimeDir + "/" + waylandDisplay;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: sun_path has 108 bytes on Linux, so a path of 107
    // characters passes and one of 108 throws.
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot connect to KWin at " + path);
    }
    // From here the display owns the descriptor, and wl_display_disconnect closes it.
    display_ = wl_display_connect_to_fd(fd);
    if (display_ == nullptr) {
        throw std::runtime_error("cannot connect to KWin at " + path);
    }
    Globals globals;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryEvents, &globals);
    // The registry's announcements arrive before the answer to this round trip, so afterwards a
    // null pointer really means that the global is not there.
    wl_display_roundtrip(display_);
    input_ = globals.input;
    manager_ = globals.manager;
    if (input_ == nullptr || manager_ == nullptr) {
        // The destructor does not run when a constructor throws, so the connection and whichever
        // global was bound are released here.
        close();
        throw std::runtime_error(
            "KWin offers this program no fake input or window management: is it granted?");
    }
    org_kde_kwin_fake_input_authenticate(input_, "kelm tests", "answers the portal's picker");
    // Added before the next round trip, so that the windows KWin lists find a handler. Details of
    // each window are only requested from that handler and may arrive later, in dispatch().
    org_kde_plasma_window_management_add_listener(manager_, &kManagerEvents, windows_.get());
    wl_display_roundtrip(display_);
}

KdePicker::~KdePicker() {
    close();
}

// Destroys the proxies before the connection they belong to. Resetting display_ at the end makes a
// second call do nothing, and either global may still be null when the constructor gives up.
void KdePicker::close() {
    if (display_ == nullptr) {
        return;
    }
    for (auto& [uuid, window] : windows_->byUuid) {
        org_kde_plasma_window_destroy(window.proxy);
    }
    windows_->byUuid.clear();
    if (manager_ != nullptr) {
        org_kde_plasma_window_management_destroy(manager_);
    }
    if (input_ != nullptr) {
        org_kde_kwin_fake_input_destroy(input_);
    }
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
    display_ = nullptr;
}

void KdePicker::dispatch(std::chrono::milliseconds timeout) {
    // Requests made by the event handlers, such as those for new windows, sit in a buffer until
    // flushed; waiting without this could mean waiting for answers to questions never sent.
    wl_display_flush(display_);
    pollfd watch{wl_display_get_fd(display_), POLLIN, 0};
    // wl_display_dispatch blocks when nothing has arrived, so it is called only once poll reports
    // data. That is what keeps the wait within the timeout.
    if (::poll(&watch, 1, static_cast<int>(timeout.count())) > 0 &&
        wl_display_dispatch(display_) < 0) {
        throw std::runtime_error("the connection to KWin broke");
    }
    wl_display_dispatch_pending(display_);
}

// Returns a copy of the geometry, so a caller's value stays valid while later events change the
// table. A window counts only when it is mapped, belongs to the portal backend and has a real
// width.
std::optional<KdePicker::Geometry> KdePicker::picker() const {
    for (const auto& [uuid, window] : windows_->byUuid) {
        if (window.ready && window.appId == kPickerAppId && window.geometry &&
            window.geometry->width > 0) {
            return window.geometry;
        }
    }
    return std::nullopt;
}

// Takes global compositor coordinates, the same as the window geometry. The closing round trip
// means KWin has received the press and release on return; it says nothing of whether the dialog
// reacted.
void KdePicker::click(double x, double y) {
    org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_double(x),
                                                    wl_fixed_from_double(y));
    org_kde_kwin_fake_input_button(input_, kButtonLeft, WL_POINTER_BUTTON_STATE_PRESSED);
    org_kde_kwin_fake_input_button(input_, kButtonLeft, WL_POINTER_BUTTON_STATE_RELEASED);
    wl_display_roundtrip(display_);
}

void KdePicker::key(std::uint32_t code) {
    org_kde_kwin_fake_input_keyboard_key(input_, code, WL_KEYBOARD_KEY_STATE_PRESSED);
    org_kde_kwin_fake_input_keyboard_key(input_, code, WL_KEYBOARD_KEY_STATE_RELEASED);
    wl_display_roundtrip(display_);
}

bool KdePicker::answer(Answer answer, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    // Looks before it dispatches, so a picker already in the table is found without waiting.
    while (!picker()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        dispatch(50ms);
    }
    // The dialog lists the windows as cards, the first at its top left under the heading; a
    // card is chosen by a click (it takes no keyboard focus), the dialog answered by its keys.
    // Its contents come a moment after its window. A click or key that came too early is lost,
    // so each round repeats them, until the dialog is gone: a round after a lost key unchooses
    // the card, the next chooses it again.
    std::this_thread::sleep_for(500ms);
    // Takes in what arrived during the sleep, so that the click uses the dialog's newer geometry.
    dispatch(0ms);
    while (const std::optional<Geometry> shown = picker()) {
        if (answer == Answer::share) {
            // Fractions of the window follow its size: a dialog at 100,50 of 800x600 is clicked at
            // 324,290.
            click(shown->x + shown->width * 0.28, shown->y + shown->height * 0.40);
            std::this_thread::sleep_for(200ms);
        }
        key(answer == Answer::share ? kKeyEnter : kKeyEscape);
        // Gives the dialog up to three seconds to vanish before the answer is repeated, and leaves
        // early as soon as it does.
        const auto roundEnd = std::chrono::steady_clock::now() + 3s;
        while (picker() && std::chrono::steady_clock::now() < roundEnd) {
            dispatch(50ms);
        }
        // Checked only after a full round, so the call can overrun `within` by about one round.
        // The last look decides the result.
        if (std::chrono::steady_clock::now() > deadline) {
            return !picker();
        }
    }
    return true;
}

}  // namespace kelm::waylandtest
