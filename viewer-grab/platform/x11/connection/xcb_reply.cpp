// Replies and errors of XCB as owned values, awaited within bounded time.
#include "platform/x11/connection/xcb_reply.h"

#include <xcb/xcbext.h>

#include "platform/x11/connection/stall_watchdog.h"

namespace kelm::platform::x11 {

void* awaitAnswer(xcb_connection_t* connection, unsigned int sequence,
                  xcb_generic_error_t** error) {
    if (RoundTrips* trips = StallWatchdog::instance().find(connection)) {
        // The watchdog's lock is already released here, so the connection's RoundTrips must
        // outlive this wait.
        return trips->await(sequence, error);
    }
    return xcb_wait_for_reply(connection, sequence, error);
}

std::optional<XError> check(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    // Any request with a reply would do: once it is answered, the server has dealt with the
    // earlier one of the cookie.
    if (!reply(connection, xcb_get_input_focus_reply, xcb_get_input_focus(connection))) {
        return XError{};
    }
    return checkAnswered(connection, cookie);
}

std::optional<XError> checkAnswered(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    void* none = nullptr;
    xcb_generic_error_t* error = nullptr;
    // The cookie must come from a checked request; the error of an unchecked one goes to the event
    // queue instead.
    if (!xcb_poll_for_reply(connection, cookie.sequence, &none, &error)) {
        return XError{};  // not possible while the connection works
    }
    std::free(none);
    if (error == nullptr) {
        // A failed connection also yields neither reply nor error, just like success, so only this
        // test tells them apart.
        if (xcb_connection_has_error(connection)) {
            return XError{};
        }
        return std::nullopt;
    }
    const XError value{error->error_code, error->major_code, error->minor_code};
    std::free(error);
    return value;
}

}  // namespace kelm::platform::x11
