/*
 * Acts on an X server over one xcb connection, playing the monitors, frames, pop-ups and colour
 * profile a test needs around its windows, and waits for managers to appear or windows to go. xcb
 * only queues requests, so the methods that change something end with a round trip or a checked
 * request, and the server has handled the change when they return. The waits for a window manager
 * and for a window's end select events before they look at the state, then block in nextEvent
 * until a deadline. All waits share the connection's event queue, so an event may belong to an
 * earlier call and is not proof of the awaited change.
 */
#include "x_client.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <poll.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace kelm::x11test {

namespace {

// xcb allocates replies, events and errors with malloc, so they are released with free, not
// delete.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> own(T* p) {
    return Reply<T>(p, &std::free);
}

// The next event; throws std::runtime_error with `why` when none comes before the deadline.
Reply<xcb_generic_event_t> nextEvent(xcb_connection_t* connection,
                                     std::chrono::steady_clock::time_point deadline,
                                     const char* why) {
    for (;;) {
        // The queue is looked at before the clock, so an event that has already arrived is
        // returned even when the deadline has passed.
        if (auto event = own(xcb_poll_for_event(connection))) {
            return event;
        }
        if (xcb_connection_has_error(connection)) {
            throw std::runtime_error("the X server went away");
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
        // The cast drops fractions: with 10.7 ms left poll waits at most 10, and a remainder under
        // 1 ms counts as none. A poll that times out returns 0 and is no error here; the loop
        // looks once more for an event and then finds the time used up.
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) < 0) {
            throw std::runtime_error(why);
        }
    }
}

}  // namespace

XClient::XClient(const std::string& display) {
    int screenNumber = 0;
    connection_ = xcb_connect(display.c_str(), &screenNumber);
    // xcb_connect returns an object even when it fails, and that object must be released too; the
    // destructor will not do it, as the constructor throws.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to " + display);
    }
    // The screen record lies in memory the connection owns, so the values needed later are copied
    // out of it.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    rootVisual_ = screen->root_visual;
    rootDepth_ = screen->root_depth;
}

XClient::~XClient() {
    xcb_disconnect(connection_);
}

// The zero in the request has the server create an atom that does not exist yet, so a wait can
// name a property before any manager has set it.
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

// The server handles one connection's requests in order, so the reply to this small query shows
// that everything sent before it has been handled. It does not report errors of unchecked
// requests; those arrive in the event queue.
void XClient::sync() {
    auto reply =
        own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    if (!reply) {
        throw std::runtime_error("the X server went away");
    }
}

// While the grab lasts the server handles no other client's requests. The round trip makes sure
// that the grab holds on return.
void XClient::grabServer() {
    xcb_grab_server(connection_);
    sync();
}

void XClient::ungrabServer() {
    xcb_ungrab_server(connection_);
    sync();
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
        // Only the first monitor names the real output. RandR takes an output named by a new
        // monitor away from the earlier one, and a monitor that loses its last output is deleted,
        // so naming it each time would leave just the last monitor.
        const bool first = i == 0;
        message.header.window = root_;
        message.info.name = atom("kelm-monitor-" + std::to_string(i));
        message.info.primary = first;
        message.info.nOutput = first ? 1 : 0;
        message.info.x = static_cast<std::int16_t>(monitors[i].x);
        message.info.y = static_cast<std::int16_t>(monitors[i].y);
        message.info.width = static_cast<std::uint16_t>(monitors[i].width);
        message.info.height = static_cast<std::uint16_t>(monitors[i].height);
        // Four pixels per millimetre, about 102 dpi: a monitor 1920 pixels wide is described as
        // 480 mm.
        message.info.width_in_millimeters = static_cast<std::uint32_t>(monitors[i].width / 4);
        message.info.height_in_millimeters = static_cast<std::uint32_t>(monitors[i].height / 4);
        message.outputs[0] = output;
        // The length has to agree with nOutput: 8 + 24 + 4 = 36 bytes for the first monitor, and
        // 32 for the others, whose output slot is not sent.
        const std::size_t length =
            sizeof message.header + sizeof message.info + (first ? sizeof message.outputs : 0);
        // xcb_send_request uses the two entries in front of the pointer it is given for itself, so
        // the message goes in the third and the first two stay free.
        iovec parts[3] = {};
        parts[2].iov_base = &message;
        parts[2].iov_len = length;
        const xcb_protocol_request_t request{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        const xcb_void_cookie_t cookie{
            xcb_send_request(connection_, XCB_REQUEST_CHECKED, parts + 2, &request)};
        // The check waits for the server's verdict, so no sync is needed and a refusal shows up
        // here, not in the event queue.
        auto* error = xcb_request_check(connection_, cookie);
        if (error != nullptr) {
            std::free(error);
            throw std::runtime_error("RandR refused a monitor");
        }
    }
}

// Format 8 makes the length a count of bytes. An empty profile leaves the property in place with
// no data; it does not delete it.
void XClient::setRootIccProfile(const std::vector<std::uint8_t>& profile) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom("_ICC_PROFILE"),
                        XCB_ATOM_CARDINAL, 8, static_cast<std::uint32_t>(profile.size()),
                        profile.data());
    sync();
}

// Puts a window into a new frame as a reparenting window manager does. A 400x300 window with a
// title of 20 gets a 400x320 frame and sits at 0,20 inside it. With sizedLater the frame starts as
// 1x1 and clips the window until it is resized.
std::uint32_t XClient::frameWindow(std::uint32_t window, int x, int y, int titleHeight,
                                   std::uint32_t titleRgb, Frame kind) {
    auto geometry =
        own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!geometry) {
        throw std::runtime_error("no such window to frame");
    }
    const xcb_window_t frame = xcb_generate_id(connection_);
    // True colour of depth 24: 0xRRGGBB.
    const std::uint32_t values[] = {titleRgb, kind == Frame::overrideRedirect ? 1u : 0u};
    const bool sizedLater = kind == Frame::sizedLater;
    xcb_create_window(connection_, rootDepth_, frame, root_, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), sizedLater ? 1 : geometry->width,
                      static_cast<std::uint16_t>(sizedLater ? 1 : geometry->height + titleHeight),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, rootVisual_,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    const std::uint32_t state[2] = {1, 0};  // NormalState, no icon
    // WM_STATE goes on the window itself, not on the frame: it is the mark by which a search down
    // from the frame recognises the client's own window.
    const xcb_atom_t wmState = atom("WM_STATE");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, state);
    xcb_window_t parent = frame;
    std::int16_t top = static_cast<std::int16_t>(titleHeight);
    // The extra window takes over the offset below the title, so the client moves to 0,0 inside it
    // and ends up at the same place on the screen as without it.
    if (kind == Frame::wrapped) {
        parent = xcb_generate_id(connection_);
        xcb_create_window(connection_, rootDepth_, parent, frame, 0, top, geometry->width,
                          geometry->height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, rootVisual_, 0,
                          nullptr);
        xcb_map_window(connection_, parent);
        top = 0;
    }
    xcb_reparent_window(connection_, window, parent, 0, top);
    xcb_map_window(connection_, window);
    // The frame is mapped last: nothing inside it is viewable before that, so frame and content
    // appear together.
    xcb_map_window(connection_, frame);
    sync();
    return frame;
}

// X allows no window smaller than 1x1. The request is unchecked, so a refusal does not throw here.
void XClient::resizeWindow(std::uint32_t window, int width, int height) {
    const std::uint32_t size[] = {static_cast<std::uint32_t>(width),
                                  static_cast<std::uint32_t>(height)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         size);
    sync();
}

std::uint32_t XClient::openPopUp(int x, int y, int width, int height) {
    const xcb_window_t popUp = xcb_generate_id(connection_);
    // Grey, and override-redirect, so that a window manager neither frames nor moves it.
    const std::uint32_t values[] = {0x808080, 1};
    xcb_create_window(connection_, rootDepth_, popUp, root_, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      rootVisual_, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    // The child covers the pop-up completely, so a pointer over the pop-up is in the child window;
    // the id returned is still the outer one.
    const xcb_window_t item = xcb_generate_id(connection_);
    xcb_create_window(connection_, rootDepth_, item, popUp, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      rootVisual_, 0, nullptr);
    xcb_map_window(connection_, item);
    xcb_map_window(connection_, popUp);
    sync();
    return popUp;
}

void XClient::waitForWindowManager(std::chrono::milliseconds timeout) {
    const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
    // Listen first, then look: a manager arriving in between is still heard.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // This selection stays on after the wait, so later property changes on the root keep arriving
    // in the queue.
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &events);
    auto announced = [&] {
        auto reply = own(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, root_, check, XCB_ATOM_WINDOW, 0, 1),
            nullptr));
        // One window id is 4 bytes; a property that is missing or of another type gives length 0.
        return reply && xcb_get_property_value_length(reply.get()) == 4;
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!announced()) {
        nextEvent(connection_, deadline, "no window manager came up");  // any root change
    }
}

// Owning the selection is not enough: the wait ends when the owner's window also carries settings.
void XClient::waitForSettingsManager(std::chrono::milliseconds timeout) {
    const xcb_atom_t selection = atom("_XSETTINGS_S0");
    const xcb_atom_t settings = atom("_XSETTINGS_SETTINGS");
    auto published = [&] {
        auto owner = own(xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, selection), nullptr));
        if (!owner || owner->owner == XCB_NONE) {
            return false;
        }
        auto reply = own(xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, owner->owner, settings, settings, 0, 1024), nullptr));
        // The owner may go between the two requests; the reply is then null and the next turn asks
        // again. The read stops at 1024 units of 4 bytes, which is enough to see that there is
        // something.
        return reply && xcb_get_property_value_length(reply.get()) > 0;
    };
    // The manager's announcement goes to clients that listen before it starts; a test starts
    // it first, so it looks again now and then.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!published()) {
        // The clock is read after a look has failed, so even a timeout of zero gets one look.
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("no settings manager came up");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void XClient::waitUntilDestroyed(std::uint32_t window, std::chrono::milliseconds timeout) {
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Checked, so that a window already gone gives an error at once. One destroyed after this
    // request gives an event, so there is no gap between the two cases.
    const xcb_void_cookie_t listening =
        xcb_change_window_attributes_checked(connection_, window, XCB_CW_EVENT_MASK, &events);
    if (auto* error = xcb_request_check(connection_, listening)) {
        std::free(error);
        return;  // gone already
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto event = nextEvent(connection_, deadline, "the window was not destroyed");
        // The top bit marks events sent by another client, so it is masked off: 145 & 0x7f is 17,
        // DestroyNotify. Other events, errors (type 0) and the end of other windows are passed
        // over, and the deadline stays the same.
        if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY &&
            reinterpret_cast<xcb_destroy_notify_event_t*>(event.get())->window == window) {
            return;
        }
    }
}

}  // namespace kelm::x11test
