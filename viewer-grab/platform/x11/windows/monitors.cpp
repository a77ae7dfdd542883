// The screen's monitors as RandR describes them, or the whole screen as one.
#include "platform/x11/windows/monitors.h"

#include <algorithm>

#include "platform/x11/connection/xcb_reply.h"

namespace kelm::platform::x11 {

// Sends the question and waits for its answer at once, for callers with nothing else to ask.
std::vector<Monitor> listMonitors(const Connection& connection) {
    return monitorsAnswered(connection, askMonitors(connection));
}

MonitorsQuestion askMonitors(const Connection& connection) {
    if (!connection.hasMonitors()) {
        return std::nullopt;
    }
    // The last argument asks for active monitors only.
    return xcb_randr_get_monitors(connection.get(), connection.root(), 1);
}

// Takes the reply of a question from askMonitors, so each question may be passed in only once. An
// empty question goes straight to the whole screen.
std::vector<Monitor> monitorsAnswered(const Connection& connection, MonitorsQuestion question) {
    std::vector<Monitor> monitors;
    if (question) {
        xcb_connection_t* c = connection.get();
        auto answer = reply(c, xcb_randr_get_monitors_reply, *question);
        if (answer) {
            std::vector<std::pair<bool, Monitor>> found;
            for (auto it = xcb_randr_get_monitors_monitors_iterator(answer.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t& m = *it.data;
                // A monitor without an area has no pixels to show, and it must not keep the whole
                // screen from standing in when there is no other.
                if (m.width == 0 || m.height == 0) {
                    continue;
                }
                found.push_back({m.primary != 0,
                                 {m.name,
                                  {static_cast<double>(m.x), static_cast<double>(m.y),
                                   static_cast<double>(m.width), static_cast<double>(m.height)}}});
            }
            // Brings the primary to the front and leaves the others in the server's order: A, B, C
            // with B primary becomes B, A, C.
            std::stable_partition(found.begin(), found.end(),
                                  [](const auto& entry) { return entry.first; });
            for (const auto& entry : found) {
                monitors.push_back(entry.second);
            }
        }
    }
    // Must come before the fallback: a lost connection also leaves the list empty, and would
    // otherwise be reported as one whole screen.
    if (connection.broken()) {
        return {};
    }
    if (monitors.empty()) {
        const xcb_screen_t& screen = connection.screen();
        monitors.push_back({kWholeScreenDisplay,
                            {0, 0, static_cast<double>(screen.width_in_pixels),
                             static_cast<double>(screen.height_in_pixels)}});
    }
    return monitors;
}

}  // namespace kelm::platform::x11
