#pragma once

// Replies and errors of XCB as owned values. XCB reports a failed request (a window destroyed
// since we listed it, a display that went away) as an error object or a missing reply instead of
// killing the process; these helpers keep it that way and free everything on every path.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <type_traits>

namespace kelm::platform::x11 {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// What the server said about a failed request.
struct XError {
    std::uint8_t code = 0;  // 0 when the connection itself failed
    std::uint8_t majorOpcode = 0;
    std::uint16_t minorOpcode = 0;
};

// Waits for the reply of `cookie` with XCB's `*_reply` function; nothing on any error.
template <class ReplyFn, class Cookie>
auto reply(xcb_connection_t* connection, ReplyFn replyFn, Cookie cookie) {
    using T = std::remove_pointer_t<decltype(replyFn(connection, cookie, nullptr))>;
    xcb_generic_error_t* error = nullptr;
    Reply<T> answer(replyFn(connection, cookie, &error));
    std::free(error);
    return answer;
}

// The outcome of a checked request without a reply: nothing when it succeeded.
inline std::optional<XError> check(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    if (error == nullptr) {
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
