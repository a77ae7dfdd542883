#include "x_client.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace kelm::x11test {

namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> own(T* p) {
    return Reply<T>(p, &std::free);
}

}  // namespace

XClient::XClient(const std::string& display) {
    int screenNumber = 0;
    connection_ = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to " + display);
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    rootVisual_ = screen->root_visual;
    rootDepth_ = screen->root_depth;
}

XClient::~XClient() {
    xcb_disconnect(connection_);
}

std::uint32_t XClient::atom(const std::string& name) {
    auto reply = own(xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr));
    if (!reply) {
        throw std::runtime_error("cannot intern " + name);
    }
    return reply->atom;
}

void XClient::sync() {
    auto reply =
        own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    if (!reply) {
        throw std::runtime_error("the X server went away");
    }
}

void XClient::setMonitors(const std::vector<MonitorSpec>& monitors) {
    auto resources = own(xcb_randr_get_screen_resources_current_reply(
        connection_, xcb_randr_get_screen_resources_current(connection_, root_), nullptr));
    if (!resources || xcb_randr_get_screen_resources_current_outputs_length(resources.get()) < 1) {
        throw std::runtime_error("RandR describes no output");
    }
    const xcb_randr_output_t output =
        xcb_randr_get_screen_resources_current_outputs(resources.get())[0];
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        // The request is sent by hand: the request header, the monitor, then its outputs.
        struct {
            xcb_randr_set_monitor_request_t header;
            xcb_randr_monitor_info_t info;
            xcb_randr_output_t outputs[1];
        } message{};
        const bool first = i == 0;
        message.header.window = root_;
        message.info.name = atom("kelm-monitor-" + std::to_string(i));
        message.info.primary = first;
        message.info.nOutput = first ? 1 : 0;
        message.info.x = static_cast<std::int16_t>(monitors[i].x);
        message.info.y = static_cast<std::int16_t>(monitors[i].y);
        message.info.width = static_cast<std::uint16_t>(monitors[i].width);
        message.info.height = static_cast<std::uint16_t>(monitors[i].height);
        message.info.width_in_millimeters = static_cast<std::uint32_t>(monitors[i].width / 4);
        message.info.height_in_millimeters = static_cast<std::uint32_t>(monitors[i].height / 4);
        message.outputs[0] = output;
        const std::size_t length =
            sizeof message.header + sizeof message.info + (first ? sizeof message.outputs : 0);
        iovec parts[3] = {};
        parts[2].iov_base = &message;
        parts[2].iov_len = length;
        const xcb_protocol_request_t request{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        const xcb_void_cookie_t cookie{
            xcb_send_request(connection_, XCB_REQUEST_CHECKED, parts + 2, &request)};
        auto* error = xcb_request_check(connection_, cookie);
        if (error != nullptr) {
            std::free(error);
            throw std::runtime_error("RandR refused a monitor");
        }
    }
}

void XClient::setRootIccProfile(const std::vector<std::uint8_t>& profile) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom("_ICC_PROFILE"),
                        XCB_ATOM_CARDINAL, 8, static_cast<std::uint32_t>(profile.size()),
                        profile.data());
    sync();
}

std::uint32_t XClient::frameWindow(std::uint32_t window, int x, int y, int titleHeight,
                                   std::uint32_t titleRgb) {
    auto geometry =
        own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!geometry) {
        throw std::runtime_error("no such window to frame");
    }
    const xcb_window_t frame = xcb_generate_id(connection_);
    const std::uint32_t background = titleRgb;  // true colour of depth 24: 0xRRGGBB
    xcb_create_window(connection_, rootDepth_, frame, root_, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), geometry->width,
                      static_cast<std::uint16_t>(geometry->height + titleHeight), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, rootVisual_, XCB_CW_BACK_PIXEL, &background);
    const std::uint32_t state[2] = {1, 0};  // NormalState, no icon
    const xcb_atom_t wmState = atom("WM_STATE");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, state);
    xcb_reparent_window(connection_, window, frame, 0, static_cast<std::int16_t>(titleHeight));
    xcb_map_window(connection_, window);
    xcb_map_window(connection_, frame);
    sync();
    return frame;
}

}  // namespace kelm::x11test
