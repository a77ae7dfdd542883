// Which process owns a window: X-Resource's client ids, else _NET_WM_PID.
#include "platform/x11/windows/client_pid.h"

#include "platform/x11/connection/xcb_reply.h"

namespace kelm::platform::x11 {

namespace {

// Takes the first id in the answer that carries a usable pid and passes over the rest. A failed
// request, an empty list and a pid of 0 all end as nothing, which lets owner fall back to the
// property.
std::optional<ProcessId> pidFromResource(xcb_connection_t* c,
                                         xcb_res_query_client_ids_cookie_t cookie) {
    auto answer = reply(c, xcb_res_query_client_ids_reply, cookie);
    if (!answer) {
        return std::nullopt;
    }
    for (auto it = xcb_res_query_client_ids_ids_iterator(answer.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
        // The mask says which kind of id an entry holds, and the value must be exactly one 32-bit
        // word before it is read as a pid.
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
            xcb_res_client_id_value_value_length(it.data) == 1) {
            const auto pid = static_cast<ProcessId>(*xcb_res_client_id_value_value(it.data));
            if (pid > 0) {
                return pid;
            }
        }
    }
    return std::nullopt;
}

std::optional<ProcessId> pidFromProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    auto answer = reply(c, xcb_get_property_reply, cookie);
    // The value may be read as a 32-bit word only if the property has 32-bit items and at least
    // four bytes arrived; a window without the property fails here too.
    if (!answer || answer->format != 32 || xcb_get_property_value_length(answer.get()) < 4) {
        return std::nullopt;
    }
    const auto pid = static_cast<ProcessId>(
        *static_cast<const std::uint32_t*>(xcb_get_property_value(answer.get())));
    return pid > 0 ? std::optional<ProcessId>(pid) : std::nullopt;
}

}  // namespace

OwnerQuery askOwner(const Connection& connection, xcb_window_t window) {
    xcb_connection_t* c = connection.get();
    OwnerQuery query;
    // Without the extension the cookie stays empty, which owner and discard take to mean that
    // nothing was asked.
    if (connection.hasClientIds()) {
        const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        query.resource = xcb_res_query_client_ids(c, 1, &spec);
    }
    query.property =
        xcb_get_property(c, 0, window, connection.atom(Atom::netWmPid), XCB_ATOM_CARDINAL, 0, 1);
    return query;
}

std::optional<ProcessId> owner(const Connection& connection, const OwnerQuery& query) {
    xcb_connection_t* c = connection.get();
    // Both answers are read, so that none is left waiting in the connection.
    auto pid = query.resource ? pidFromResource(c, *query.resource) : std::nullopt;
    auto fallback = pidFromProperty(c, query.property);
    // The server's own answer goes before the property, which is only what a client wrote on the
    // window.
    return pid ? pid : fallback;
}

// The other way to finish a query from askOwner: each query goes either to owner or here, once,
// because a cookie's reply can be collected or dropped only one time.
void discard(const Connection& connection, const OwnerQuery& query) {
    xcb_connection_t* c = connection.get();
    if (query.resource) {
        xcb_discard_reply(c, query.resource->sequence);
    }
    xcb_discard_reply(c, query.property.sequence);
}

}  // namespace kelm::platform::x11
