#pragma once

// Replies and errors of XCB as owned values, awaited within bounded time.
//
// XCB reports a failed request (a window destroyed since we listed it, a display that went away)
// as an error object or a missing reply instead of killing the process; these helpers keep it
// that way and free everything on every path.
//
// Every wait for the server goes through them. XCB's own `*_reply` functions and
// xcb_request_check wait without a time limit, and when a connection fails under several
// waiting threads, libxcb 1.15 may leave one of them spinning for good with the connection
// locked; they are never called directly.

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

// The answer to request `sequence` of a connection: its reply, or nothing with `error` set.
// On a connection of this backend the wait ends also when the server dies or stalls (see
// RoundTrips), with nothing; on any other it is libxcb's own.
void* awaitAnswer(xcb_connection_t* connection, unsigned int sequence, xcb_generic_error_t** error);

// Waits for the reply of `cookie`, typed as XCB's `*_reply` function gives it; nothing on any
// error.
template <class ReplyFn, class Cookie>
auto reply(xcb_connection_t* connection, [[maybe_unused]] ReplyFn replyFn, Cookie cookie) {
    using T = std::remove_pointer_t<decltype(replyFn(connection, cookie, nullptr))>;
    xcb_generic_error_t* error = nullptr;
    // An XCB reply function (of a reply without file descriptors) is exactly this wait and a
    // cast; its own wait would have no time limit.
    Reply<T> answer(static_cast<T*>(awaitAnswer(connection, cookie.sequence, &error)));
    std::free(error);
    return answer;
}

// The outcome of a checked request without a reply: nothing when it succeeded.
std::optional<XError> check(xcb_connection_t* connection, xcb_void_cookie_t cookie);
// The same without a round trip, for a request that a later one whose reply has come followed:
// the server answers in order, so its error, if it caused one, has come too.
std::optional<XError> checkAnswered(xcb_connection_t* connection, xcb_void_cookie_t cookie);

}  // namespace kelm::platform::x11
