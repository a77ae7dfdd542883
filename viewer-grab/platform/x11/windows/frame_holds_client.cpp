// Whether a manager's frame holds the whole of its client yet.
#include "platform/x11/windows/frame_holds_client.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "platform/x11/connection/xcb_reply.h"

namespace kelm::platform::x11 {

namespace {

// The pause between two looks, on top of the round trips that a look itself takes.
constexpr auto kLookEvery = std::chrono::milliseconds(4);

// The same question asked of the server now, window by window up from the client.
bool holdsNow(const Connection& connection, const TopLevel& window) {
    xcb_connection_t* c = connection.get();
    const auto client = reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, window.id));
    if (!client) {
        return false;  // gone
    }
    // The client's inside, in the coordinates of the window looked at.
    std::int32_t left = 0;
    std::int32_t top = 0;
    // Each pass moves the client's corner into the coordinates of the next window up and checks it
    // against that window's size. A client that is its own frame needs no pass.
    for (xcb_window_t at = window.id; at != window.frame;) {
        const auto tree = reply(c, xcb_query_tree_reply, xcb_query_tree(c, at));
        const auto place = reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, at));
        // A parent that is the root means the walk reached the top without meeting the listed
        // frame.
        if (!tree || !place || tree->parent == tree->root) {
            return false;  // gone, or no longer in the frame it was listed in
        }
        // A window's place is that of its border's outer corner within its parent, so the border
        // is added to get to the inside: a client at 4,24 in a wrapper at 1,1, both without
        // borders, ends at 5,25.
        left += place->x + place->border_width;
        top += place->y + place->border_width;
        const auto parent = reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, tree->parent));
        if (!parent || left < 0 || top < 0 || left + client->width > parent->width ||
            top + client->height > parent->height) {
            return false;
        }
        at = tree->parent;
    }
    const auto frame = reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, window.frame));
    // A frame that moved since the listing does not count, even if it holds the client, because
    // the listed place would no longer be right.
    return frame && frame->x == window.frameX && frame->y == window.frameY;
}

}  // namespace

// Works from the listing alone. The frame's place is its outer corner, so its border is added to
// reach the inside that the client must fit. A 1x1 frame at 100,100 without a border ends at 101
// and cannot hold an 800 wide client.
bool frameHoldsClient(const TopLevel& window) {
    const double left = window.frameX + window.frameBorder;
    const double top = window.frameY + window.frameBorder;
    const PointRect& inside = window.bounds;
    return inside.x >= left && inside.y >= top &&
           inside.x + inside.width <= left + window.frameWidth &&
           inside.y + inside.height <= top + window.frameHeight;
}

bool awaitFramesHoldingClients(const Connection& connection,
                               const std::vector<const TopLevel*>& windows,
                               std::chrono::steady_clock::time_point by) {
    std::vector<const TopLevel*> waiting;
    std::copy_if(windows.begin(), windows.end(), std::back_inserter(waiting),
                 [](const TopLevel* window) { return !frameHoldsClient(*window); });
    while (!waiting.empty()) {
        // A window found in order is dropped from the list and not asked about again, so later
        // looks cost less.
        std::erase_if(waiting,
                      [&](const TopLevel* window) { return holdsNow(connection, *window); });
        // The time is checked after a look, so there is at least one even when `by` has already
        // passed. On a broken connection no later look could succeed.
        if (waiting.empty() || connection.broken() || std::chrono::steady_clock::now() >= by) {
            break;
        }
        std::this_thread::sleep_for(kLookEvery);
    }
    return waiting.empty();
}

}  // namespace kelm::platform::x11
