/*
 * A plain XCB client whose single connection serves to make a bare round trip, read a window
 * through shared memory and wait for damage reports; its socket also tells which processes are
 * behind the display. The shared segment is kept between reads and replaced when a larger image is
 * asked for. For damage, watch comes first, then for each change forgetDamage, the change itself
 * and awaitDamage.
 */
#include "xcb_peer.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kelm::bench {

namespace {

// Owns a reply, which XCB allocates with malloc and leaves to the caller to free.
template <class T>
struct Freed {
    T* value;
    ~Freed() { std::free(value); }
    explicit operator bool() const { return value != nullptr; }
    T* operator->() const { return value; }
};

}  // namespace

XcbPeer::XcbPeer(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns an object even on failure, and the destructor does not run when a
    // constructor throws, so each failing path here disconnects by itself.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("peer: cannot open " + display);
    }
    const Freed<xcb_shm_query_version_reply_t> shm{
        xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr)};
    const Freed<xcb_xfixes_query_version_reply_t> fixes{xcb_xfixes_query_version_reply(
        connection_, xcb_xfixes_query_version(connection_, 2, 0), nullptr)};
    const Freed<xcb_damage_query_version_reply_t> damage{xcb_damage_query_version_reply(
        connection_, xcb_damage_query_version(connection_, 1, 1), nullptr)};
    if (!shm || !fixes || !damage) {
        xcb_disconnect(connection_);
        throw std::runtime_error("peer: no MIT-SHM or DAMAGE on " + display);
    }
    // The server assigns extension event numbers at run time; DamageNotify is the first of this
    // extension's.
    damageNotify_ = xcb_get_extension_data(connection_, &xcb_damage_id)->first_event;
}

XcbPeer::~XcbPeer() {
    if (segment_ != 0) {
        xcb_shm_detach(connection_, segment_);
    }
    xcb_disconnect(connection_);
    if (memory_ != nullptr) {
        shmdt(memory_);
    }
}

bool XcbPeer::roundTrip() {
    xcb_get_input_focus_reply_t* answer =
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    std::free(answer);
    return answer != nullptr;
}

pid_t XcbPeer::serverPid() const {
    const std::vector<pid_t> desktop = desktopPids();
    return desktop.empty() ? -1 : desktop.back();
}

std::vector<pid_t> XcbPeer::desktopPids() const {
    // The socket's peer is whoever listened on it: the server itself, or a Wayland compositor
    // that made the socket and handed it to its Xwayland.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(xcb_get_file_descriptor(connection_), SOL_SOCKET, SO_PEERCRED, &peer, &size) !=
            0 ||
        peer.pid <= 0) {
        return {};
    }
    const std::string process = "/proc/" + std::to_string(peer.pid);
    std::ifstream children(process + "/task/" + std::to_string(peer.pid) + "/children");
    for (pid_t child = 0; children >> child;) {
        std::ifstream name("/proc/" + std::to_string(child) + "/comm");
        std::string command;
        if (std::getline(name, command) && command == "Xwayland") {
            return {peer.pid, child};
        }
    }
    return {peer.pid};
}

bool XcbPeer::readWindow(xcb_window_t window, int x, int y, int width, int height) {
    // Four bytes a pixel: 1920 x 1080 needs 8,294,400 bytes.
    const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (size > size_) {
        if (segment_ != 0) {
            xcb_shm_detach(connection_, segment_);
            shmdt(memory_);
            segment_ = 0;
        }
        shmId_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        memory_ = shmId_ < 0 ? nullptr : shmat(shmId_, nullptr, 0);
        if (shmId_ < 0 || memory_ == reinterpret_cast<void*>(-1)) {
            memory_ = nullptr;
            return false;
        }
        segment_ = xcb_generate_id(connection_);
        xcb_shm_attach(connection_, segment_, static_cast<std::uint32_t>(shmId_), 0);
        // Marked for removal now, the segment vanishes with its last detach, even if this process
        // dies. The attach request may still be unsent, but Linux lets the server attach by id
        // while our mapping keeps the segment alive.
        shmctl(shmId_, IPC_RMID, nullptr);
        size_ = size;
    }
    // The reply arrives once the pixels are in the segment. An area reaching off the screen is an
    // error, which gives no reply and so false.
    const Freed<xcb_shm_get_image_reply_t> image{xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, window, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          segment_, 0),
        nullptr)};
    return static_cast<bool>(image);
}

void XcbPeer::watch(xcb_window_t window) {
    damage_ = xcb_generate_id(connection_);
    // At this level the server reports only when the damage goes from empty to non-empty, so no
    // second report comes until forgetDamage empties it.
    xcb_damage_create(connection_, damage_, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_flush(connection_);
}

void XcbPeer::forgetDamage() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        std::free(event);
    }
    // Empties the whole region. Waiting for a reply after it brings in the reports sent before, so
    // the second drain drops them; a leftover one would make awaitDamage return at once.
    xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
    const Freed<xcb_get_input_focus_reply_t> synced{
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)};
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        std::free(event);
    }
}

bool XcbPeer::awaitDamage(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // XCB's own queue comes before poll: an event already read from the socket would not wake
        // it.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const bool damaged = (event->response_type & 0x7f) == damageNotify_;
            std::free(event);
            if (damaged) {
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(connection_)) {
            return false;
        }
        pollfd socket{xcb_get_file_descriptor(connection_), POLLIN, 0};
        poll(&socket, 1, static_cast<int>(left.count()));
    }
}

}  // namespace kelm::bench
