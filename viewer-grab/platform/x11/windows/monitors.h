#pragma once

// The screen's monitors as RandR describes them, or the whole screen as one.

#include <xcb/randr.h>

#include <optional>
#include <vector>

#include "platform/content.h"
#include "platform/geometry.h"
#include "platform/x11/connection/connection.h"

namespace kelm::platform::x11 {

struct Monitor {
    DisplayId id = 0;
    PointRect frame;  // root coordinates, in pixels (the platform turns them into points)
};

// The id of the one display of a screen that RandR describes no monitors for.
inline constexpr DisplayId kWholeScreenDisplay = 1;

// The active RandR monitors, primary first, each named by its name atom; the whole screen as
// one display when RandR gives none. Empty when the server is gone.
std::vector<Monitor> listMonitors(const Connection& connection);

// listMonitors in two halves, so that its question can travel with others: what was asked,
// and the monitors once it is answered.
using MonitorsQuestion = std::optional<xcb_randr_get_monitors_cookie_t>;
MonitorsQuestion askMonitors(const Connection& connection);
std::vector<Monitor> monitorsAnswered(const Connection& connection, MonitorsQuestion question);

}  // namespace kelm::platform::x11
