#pragma once

// Which process owns a window: X-Resource's client ids, else _NET_WM_PID.

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <optional>

#include "platform/content.h"
#include "platform/x11/connection/connection.h"

namespace kelm::platform::x11 {

// The requests that tell which process owns a window, sent ahead so that they travel with
// others in one round trip.
struct OwnerQuery {
    std::optional<xcb_res_query_client_ids_cookie_t> resource;
    xcb_get_property_cookie_t property{};
};

OwnerQuery askOwner(const Connection& connection, xcb_window_t window);

// The process that owns the window: the X-Resource extension's answer for the client that
// created it (the server knows it for local clients), and the window's own _NET_WM_PID where
// the server cannot tell. Nothing where neither knows.
std::optional<ProcessId> owner(const Connection& connection, const OwnerQuery& query);

// Drops the answers of a query that is no longer needed.
void discard(const Connection& connection, const OwnerQuery& query);

}  // namespace kelm::platform::x11
