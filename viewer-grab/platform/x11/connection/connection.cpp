// One connection to an X server and what it learnt of the server as it opened.
#include "platform/x11/connection/connection.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cstring>

#include "platform/x11/connection/handshake.h"
#include "platform/x11/connection/xcb_reply.h"

namespace kelm::platform::x11 {

namespace {

constexpr std::array<const char*, static_cast<std::size_t>(Atom::count)> kAtomNames = {
    "WM_STATE",
    "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_ICC_PROFILE",
};

bool present(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data != nullptr && data->present;
}

}  // namespace

std::shared_ptr<Connection> Connection::open(const std::string& displayName,
                                             std::chrono::milliseconds greetLimit,
                                             const Greeted& greeted) {
    const auto greeting = greetWithin(displayName, greetLimit);
    if (!greeting) {
        return nullptr;
    }
    std::shared_ptr<Connection> connection(new Connection());
    connection->connection_ = greeting->connection;
    // From here on every wait for the server is a round trip that ends by itself.
    connection->trips_ = std::make_unique<RoundTrips>(connection->connection_);
    if (!connection->readGreeting(greeting->screen)) {
        return nullptr;
    }
    if (greeted) {
        greeted(connection->screen(), connection->format());
    }
    if (!connection->setUp()) {
        return nullptr;
    }
    return connection;
}

Connection::~Connection() {
    trips_.reset();  // before the socket closes: the watchdog may still look at it till then
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

bool Connection::readGreeting(int screenNumber) {
    xcb_connection_t* c = connection_;
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return false;
    }
    screen_ = screens.data;

    format_.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    format_.depth = screen_->root_depth;
    for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen_->root_visual) {
                format_.redMask = v.data->red_mask;
                format_.greenMask = v.data->green_mask;
                format_.blueMask = v.data->blue_mask;
            }
        }
    }
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == format_.depth) {
            format_.bitsPerPixel = f.data->bits_per_pixel;
            format_.scanlinePad = f.data->scanline_pad;
        }
    }
    return true;
}

bool Connection::setUp() {
    xcb_connection_t* c = connection_;

    // Ask everything at once; the replies come back in one round trip. The extensions are asked
    // first: once the atoms are answered, their answers are here too, and libxcb's own wait
    // for them (which has no time limit) finds them without waiting. Every extension the
    // backend uses belongs in this list.
    xcb_prefetch_extension_data(c, &xcb_composite_id);
    xcb_prefetch_extension_data(c, &xcb_shm_id);
    xcb_prefetch_extension_data(c, &xcb_randr_id);
    xcb_prefetch_extension_data(c, &xcb_res_id);
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);
    xcb_prefetch_extension_data(c, &xcb_render_id);
    std::array<xcb_intern_atom_cookie_t, kAtomNames.size()> atomCookies{};
    for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
        atomCookies[i] = xcb_intern_atom(
            c, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
    }
    for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
        auto answer = reply(c, xcb_intern_atom_reply, atomCookies[i]);
        atoms_[i] = answer ? answer->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    if (!present(c, &xcb_composite_id)) {
        return false;
    }

    // The versions are asked together too: one more round trip, not one each. Each extension's
    // version is asked before any other request of it, as the extensions want.
    const auto compositeAsked = xcb_composite_query_version(c, 0, 4);
    const bool hasShm = present(c, &xcb_shm_id);
    const auto shmAsked = hasShm ? xcb_shm_query_version(c) : xcb_shm_query_version_cookie_t{};
    const bool hasRandr = present(c, &xcb_randr_id);
    const auto randrAsked =
        hasRandr ? xcb_randr_query_version(c, 1, 5) : xcb_randr_query_version_cookie_t{};
    const bool hasRes = present(c, &xcb_res_id);
    const auto resAsked =
        hasRes ? xcb_res_query_version(c, 1, 2) : xcb_res_query_version_cookie_t{};
    // DAMAGE needs XFIXES regions, and both want their version asked before first use.
    const bool hasDamage = present(c, &xcb_xfixes_id) && present(c, &xcb_damage_id);
    const auto xfixesAsked =
        hasDamage ? xcb_xfixes_query_version(c, 2, 0) : xcb_xfixes_query_version_cookie_t{};
    const auto damageAsked =
        hasDamage ? xcb_damage_query_version(c, 1, 1) : xcb_damage_query_version_cookie_t{};
    // Every composition needs them, the first one too.
    const auto renderAsked = RenderFormats::ask(c);
    auto composite = reply(c, xcb_composite_query_version_reply, compositeAsked);
    const bool namesPixmaps =
        composite && (composite->major_version > 0 || composite->minor_version >= 2);
    if (hasShm) {
        const auto version = reply(c, xcb_shm_query_version_reply, shmAsked);
        shm_ = version != nullptr;
        shmPixmaps_ = version && version->shared_pixmaps &&
                      version->pixmap_format == XCB_IMAGE_FORMAT_Z_PIXMAP;
    }
    if (hasRandr) {
        auto v = reply(c, xcb_randr_query_version_reply, randrAsked);
        monitors_ = v && (v->major_version > 1 || v->minor_version >= 5);
    }
    if (hasRes) {
        auto v = reply(c, xcb_res_query_version_reply, resAsked);
        clientIds_ = v && (v->server_major > 1 || v->server_minor >= 2);
    }
    if (hasDamage) {
        auto x = reply(c, xcb_xfixes_query_version_reply, xfixesAsked);
        auto d = reply(c, xcb_damage_query_version_reply, damageAsked);
        damage_ = x && d;
    }
    renderFormats_ = RenderFormats::answer(c, renderAsked);
    if (!namesPixmaps) {
        return false;  // no NameWindowPixmap
    }
    return !broken();
}

void Connection::redirect() {
    if (redirected_.exchange(true)) {
        return;
    }
    // Automatic redirection may be asked by any number of clients. Should the server refuse
    // it anyway, the windows may still be redirected by a compositing manager; a window that is
    // not simply gives no pixmap and shows black. Nobody waits for it here: the server makes
    // each window's pixmap in its own time, and the requests that need them wait behind it.
    xcb_composite_redirect_subwindows(connection_, root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(connection_);
}

Reply<xcb_generic_event_t> Connection::nextEvent() {
    return Reply<xcb_generic_event_t>(trips_->pollForEvent());
}

void Connection::drainEvents() {
    while (nextEvent()) {
    }
}

std::vector<xcb_window_t> Connection::hiddenRootChildren() const {
    MutexLock guard(hintLock_);
    return hiddenRootChildren_;
}

void Connection::keepHiddenRootChildren(std::vector<xcb_window_t> sorted) const {
    MutexLock guard(hintLock_);
    hiddenRootChildren_ = std::move(sorted);
}

std::vector<Connection::ClientHint> Connection::clientHints() const {
    MutexLock guard(hintLock_);
    return clientHints_;
}

void Connection::keepClientHints(std::vector<ClientHint> sorted) const {
    MutexLock guard(hintLock_);
    clientHints_ = std::move(sorted);
}

}  // namespace kelm::platform::x11
