/*
 * Asks the X server two questions about each window and merges the answers into one list of
 * process ids. owningProcesses sends the requests for the whole list first, then hands each
 * window's cookies to pidFromResource and pidFromProperty. The first of these wins, and the
 * property fills in where it found nothing.
 */
#include "platform/x11/client_pid.h"

#include <xcb/res.h>

#include "platform/x11/xcb_reply.h"

namespace kelm::platform::x11 {

namespace {

std::optional<ProcessId> pidFromResource(xcb_connection_t* c,
                                         xcb_res_query_client_ids_cookie_t cookie) {
    auto answer = reply(c, xcb_res_query_client_ids_reply, cookie);
    if (!answer) {
        return std::nullopt;
    }
    // A value counts only if it is marked as a local pid and holds exactly one 32-bit number; a
    // zero is passed over and the search goes on.
    for (auto it = xcb_res_query_client_ids_ids_iterator(answer.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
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
    // A window without the property answers with format 0, and one of another type with no data,
    // so both end here before the value is read.
    if (!answer || answer->format != 32 || xcb_get_property_value_length(answer.get()) < 4) {
        return std::nullopt;
    }
    const auto pid = static_cast<ProcessId>(
        *static_cast<const std::uint32_t*>(xcb_get_property_value(answer.get())));
    return pid > 0 ? std::optional<ProcessId>(pid) : std::nullopt;
}

}  // namespace

std::vector<std::optional<ProcessId>> owningProcesses(const Connection& connection,
                                                      const std::vector<xcb_window_t>& windows) {
    xcb_connection_t* c = connection.get();
    // One request per window, all sent before the first answer is read: one round trip.
    std::vector<xcb_res_query_client_ids_cookie_t> resource;
    std::vector<xcb_get_property_cookie_t> property;
    resource.reserve(windows.size());
    property.reserve(windows.size());
    for (const xcb_window_t window : windows) {
        // The cookies are later found by window index, so `resource` holds either one per window
        // or none at all.
        if (connection.hasClientIds()) {
            const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            resource.push_back(xcb_res_query_client_ids(c, 1, &spec));
        }
        property.push_back(xcb_get_property(c, 0, window, connection.atom(Atom::netWmPid),
                                            XCB_ATOM_CARDINAL, 0, 1));
    }
    std::vector<std::optional<ProcessId>> pids(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (connection.hasClientIds()) {
            pids[i] = pidFromResource(c, resource[i]);
        }
        // Read even when the first answer sufficed, so that no reply stays queued in the
        // connection.
        auto fallback = pidFromProperty(c, property[i]);
        if (!pids[i]) {
            pids[i] = fallback;
        }
    }
    return pids;
}

}  // namespace kelm::platform::x11
