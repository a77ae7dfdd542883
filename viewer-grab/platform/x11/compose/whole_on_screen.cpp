// Whether windows show whole on the screen, asked while the server is held.
#include "platform/x11/compose/whole_on_screen.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

#include "platform/x11/connection/xcb_reply.h"
#include "platform/x11/windows/area.h"

namespace kelm::platform::x11 {

ServerHold::ServerHold(const Connection& connection) : connection_(connection.get()) {
    xcb_grab_server(connection_);
}

ServerHold::~ServerHold() {
    xcb_ungrab_server(connection_);
    xcb_flush(connection_);
}

namespace {

// A window's outside, border included, with its parent's inside corner at (x, y) on the root.
PixelArea outside(const xcb_get_geometry_reply_t& geometry, std::int32_t x, std::int32_t y) {
    return {x + geometry.x, y + geometry.y, geometry.width + 2 * geometry.border_width,
            geometry.height + 2 * geometry.border_width};
}

// What is asked first of each window: whether it is still where it was listed, and, in a frame,
// what the frame holds over it.
struct WindowQuery {
    xcb_translate_coordinates_cookie_t origin{};
    xcb_get_geometry_cookie_t size{};
    xcb_get_window_attributes_cookie_t attributes{};
    xcb_get_geometry_cookie_t frame{};
    xcb_query_tree_cookie_t frameChildren{};
};

struct Placed {
    const TopLevel* window = nullptr;
    std::size_t place = 0;     // among the root's children, bottom to top
    std::int32_t insideX = 0;  // the frame's inside corner on the root
    std::int32_t insideY = 0;
    std::vector<xcb_window_t> overClient;  // the frame's children stacked over the client
};

struct OtherQuery {
    xcb_get_window_attributes_cookie_t attributes{};
    xcb_get_geometry_cookie_t geometry{};
};

OtherQuery askOther(xcb_connection_t* c, xcb_window_t window) {
    return {xcb_get_window_attributes(c, window), xcb_get_geometry(c, window)};
}

// The outside of a window that shows, placed with its parent's inside at (x, y); nothing for one
// that shows nothing. Both answers are read whatever they say.
std::optional<PixelArea> shownArea(xcb_connection_t* c, const OtherQuery& query, std::int32_t x,
                                   std::int32_t y) {
    const auto attributes = reply(c, xcb_get_window_attributes_reply, query.attributes);
    const auto geometry = reply(c, xcb_get_geometry_reply, query.geometry);
    if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
        return std::nullopt;
    }
    return outside(*geometry, x, y);
}

bool fitsTheScreen(const Connection& connection, const TopLevel& window) {
    const xcb_screen_t& screen = connection.screen();
    const PixelArea box = clientArea(window);
    const PixelArea whole{0, 0, screen.width_in_pixels, screen.height_in_pixels};
    return window.depth == screen.root_depth && window.clientDepth == screen.root_depth &&
           window.visual == screen.root_visual && holds(whole, box) && !box.empty();
}

}  // namespace

bool showWhole(const Connection& connection, const std::vector<const TopLevel*>& windows) {
    if (!std::all_of(windows.begin(), windows.end(),
                     [&](const TopLevel* w) { return fitsTheScreen(connection, *w); })) {
        return false;
    }
    if (windows.empty()) {
        return true;
    }
    xcb_connection_t* c = connection.get();
    const auto stacking = xcb_query_tree(c, connection.root());
    std::vector<WindowQuery> queries;
    for (const TopLevel* window : windows) {
        WindowQuery query{xcb_translate_coordinates(c, window->id, connection.root(), 0, 0),
                          xcb_get_geometry(c, window->id),
                          xcb_get_window_attributes(c, window->id)};
        if (window->frame != window->id) {
            query.frame = xcb_get_geometry(c, window->frame);
            query.frameChildren = xcb_query_tree(c, window->frame);
        }
        queries.push_back(query);
    }
    const auto tree = reply(c, xcb_query_tree_reply, stacking);
    const xcb_window_t* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
    const std::size_t childCount =
        tree ? static_cast<std::size_t>(xcb_query_tree_children_length(tree.get())) : 0;
    bool whole = tree != nullptr;
    std::vector<Placed> placed;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // Every answer is read, so that none is left waiting in the connection.
        const TopLevel& window = *windows[i];
        const WindowQuery& query = queries[i];
        const auto origin = reply(c, xcb_translate_coordinates_reply, query.origin);
        const auto size = reply(c, xcb_get_geometry_reply, query.size);
        const auto attributes = reply(c, xcb_get_window_attributes_reply, query.attributes);
        const bool framed = window.frame != window.id;
        const auto frame = framed ? reply(c, xcb_get_geometry_reply, query.frame) : nullptr;
        const auto frameTree =
            framed ? reply(c, xcb_query_tree_reply, query.frameChildren) : nullptr;
        const PixelArea box = clientArea(window);
        whole = whole && origin && size && attributes &&
                attributes->map_state == XCB_MAP_STATE_VIEWABLE && origin->dst_x == box.x &&
                origin->dst_y == box.y && size->width == box.width && size->height == box.height &&
                (!framed || (frame && frameTree));
        const auto at = std::find(children, children + childCount, window.frame);
        whole = whole && at != children + childCount;
        if (!whole) {
            continue;
        }
        Placed entry;
        entry.window = &window;
        entry.place = static_cast<std::size_t>(at - children);
        if (framed) {
            // Only a client right inside its frame is looked at; a deeper one is read from its
            // pixmap.
            entry.insideX = frame->x + frame->border_width;
            entry.insideY = frame->y + frame->border_width;
            const xcb_window_t* inFrame = xcb_query_tree_children(frameTree.get());
            const auto inFrameCount =
                static_cast<std::size_t>(xcb_query_tree_children_length(frameTree.get()));
            const auto client = std::find(inFrame, inFrame + inFrameCount, window.id);
            whole = client != inFrame + inFrameCount;
            if (whole) {
                entry.overClient.assign(std::next(client), inFrame + inFrameCount);
            }
        }
        placed.push_back(std::move(entry));
    }
    if (!whole) {
        return false;
    }

    // Everything stacked over the lowest of the windows, each asked once.
    const std::size_t lowest =
        std::min_element(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
            return a.place < b.place;
        })->place;
    std::vector<OtherQuery> above;
    for (std::size_t k = lowest + 1; k < childCount; ++k) {
        above.push_back(askOther(c, children[k]));
    }
    std::vector<std::vector<OtherQuery>> inFrames;
    for (const Placed& entry : placed) {
        inFrames.emplace_back();
        for (const xcb_window_t sibling : entry.overClient) {
            inFrames.back().push_back(askOther(c, sibling));
        }
    }
    // Where each root child above shows, if it does. A window of the composition that is its own
    // frame draws exactly its outside: it covers another of them only where it is drawn anyway.
    std::vector<std::optional<PixelArea>> covers;
    for (std::size_t k = lowest + 1; k < childCount; ++k) {
        auto box = shownArea(c, above[k - lowest - 1], 0, 0);
        const bool drawnWhole = std::any_of(placed.begin(), placed.end(), [&](const Placed& p) {
            return p.place == k && p.window->frame == p.window->id && box == clientArea(*p.window);
        });
        covers.push_back(drawnWhole ? std::nullopt : box);
    }
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Placed& entry = placed[i];
        const PixelArea client = clientArea(*entry.window);
        for (const OtherQuery& query : inFrames[i]) {
            const auto box = shownArea(c, query, entry.insideX, entry.insideY);
            whole = whole && !(box && meets(*box, client));
        }
        for (std::size_t k = entry.place + 1; k < childCount; ++k) {
            const auto& box = covers[k - lowest - 1];
            whole = whole && !(box && meets(*box, client));
        }
    }
    return whole;
}

}  // namespace kelm::platform::x11
