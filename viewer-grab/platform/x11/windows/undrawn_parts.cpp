// Redirecting windows, and which parts of their fresh pixmaps their clients have drawn.
#include "platform/x11/windows/undrawn_parts.h"

#include <algorithm>
#include <thread>

#include "platform/x11/connection/xcb_reply.h"

namespace kelm::platform::x11 {

namespace {

// The shape kind of a window's whole outside, border included (SHAPE's "bounding").
constexpr std::uint8_t kBoundingShape = 0;
// How often an image waiting for a client's drawing looks again.
constexpr auto kLookEvery = std::chrono::milliseconds(4);

xcb_xfixes_region_t emptyRegion(xcb_connection_t* c) {
    const xcb_xfixes_region_t region = xcb_generate_id(c);
    xcb_xfixes_create_region(c, region, 0, nullptr);
    return region;
}

}  // namespace

UndrawnParts::UndrawnParts(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

UndrawnParts::~UndrawnParts() {
    MutexLock guard(lock_);
    for (const Watched& watched : watched_) {
        forget(watched);
    }
    if (drawn_ != 0) {
        xcb_xfixes_destroy_region(connection_->get(), drawn_);
    }
}

void UndrawnParts::forget(const Watched& watched) {
    xcb_connection_t* c = connection_->get();
    xcb_damage_destroy(c, watched.damage);  // already gone with its window, quietly
    xcb_xfixes_destroy_region(c, watched.undrawn);
}

void UndrawnParts::redirect(const std::vector<const TopLevel*>& windows) {
    xcb_connection_t* c = connection_->get();
    if (!connection_->hasDamage()) {
        connection_->redirect();
        // The server is done with it after a round trip.
        (void)reply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c));
        return;
    }
    struct Asked {
        Watched watched;
        xcb_xfixes_region_t shown = 0;      // what showed on the screen
        xcb_xfixes_region_t painted = 0;    // what the server painted itself as it redirected
        xcb_xfixes_region_t unpainted = 0;  // not shown, nor painted since
        xcb_get_window_attributes_cookie_t client{};
        xcb_xfixes_fetch_region_cookie_t hidden{};
        xcb_xfixes_fetch_region_cookie_t left{};
    };
    MutexLock guard(lock_);
    std::vector<Asked> asked;
    for (const TopLevel* window : windows) {
        if (std::any_of(asked.begin(), asked.end(),
                        [&](const Asked& a) { return a.watched.frame == window->frame; })) {
            continue;
        }
        Asked a;
        a.watched.frame = window->frame;
        a.client = xcb_get_window_attributes(c, window->id);
        // A window's damage starts out as what of it shows on the screen.
        a.watched.damage = xcb_generate_id(c);
        xcb_damage_create(c, a.watched.damage, window->frame, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        a.shown = emptyRegion(c);
        xcb_damage_subtract(c, a.watched.damage, XCB_NONE, a.shown);
        asked.push_back(a);
    }
    connection_->redirect();
    for (Asked& a : asked) {
        a.painted = emptyRegion(c);
        xcb_damage_subtract(c, a.watched.damage, XCB_NONE, a.painted);
        a.watched.undrawn = xcb_generate_id(c);
        xcb_xfixes_create_region_from_window(c, a.watched.undrawn, a.watched.frame, kBoundingShape);
        xcb_xfixes_subtract_region(c, a.watched.undrawn, a.shown, a.watched.undrawn);
        a.unpainted = emptyRegion(c);
        xcb_xfixes_subtract_region(c, a.watched.undrawn, a.painted, a.unpainted);
        a.hidden = xcb_xfixes_fetch_region(c, a.watched.undrawn);
        a.left = xcb_xfixes_fetch_region(c, a.unpainted);
    }
    for (Asked& a : asked) {
        const auto client = reply(c, xcb_get_window_attributes_reply, a.client);
        // What the server painted (a background) is what such a client shows there, unless
        // someone draws the window on exposure: then it is only what lies below the drawing.
        const bool drawsOnExposure =
            client && (client->all_event_masks & XCB_EVENT_MASK_EXPOSURE) != 0;
        const auto hidden = reply(c, xcb_xfixes_fetch_region_reply, a.hidden);
        const auto left = reply(c, xcb_xfixes_fetch_region_reply, a.left);
        const auto& undrawn = drawsOnExposure ? hidden : left;
        xcb_xfixes_destroy_region(c, a.shown);
        xcb_xfixes_destroy_region(c, a.painted);
        if (!drawsOnExposure) {
            std::swap(a.watched.undrawn, a.unpainted);
        }
        xcb_xfixes_destroy_region(c, a.unpainted);
        if (undrawn && xcb_xfixes_fetch_region_rectangles_length(undrawn.get()) == 0) {
            forget(a.watched);
        } else {
            watched_.push_back(a.watched);  // a window gone meanwhile is never asked for again
        }
    }
    drawBy_ = std::chrono::steady_clock::now() + kDrawLimit;
    watching_ = !watched_.empty();
}

bool UndrawnParts::awaitDrawn(const PixelArea& area, const std::vector<const TopLevel*>& windows) {
    if (!watching_) {
        return true;
    }
    MutexLock guard(lock_);
    // The watched windows there, each with its part inside the area, from its frame's corner.
    std::vector<std::pair<std::size_t, PixelArea>> there;
    for (std::size_t i = 0; i < watched_.size(); ++i) {
        for (const TopLevel* window : windows) {
            const auto part = visiblePart(*window, area);
            if (window->frame == watched_[i].frame && part) {
                const std::int32_t insideX = window->frameX + window->frameBorder;
                const std::int32_t insideY = window->frameY + window->frameBorder;
                there.emplace_back(
                    i, PixelArea{part->x - insideX, part->y - insideY, part->width, part->height});
            }
        }
    }
    if (there.empty()) {
        return true;
    }
    xcb_connection_t* c = connection_->get();
    if (drawn_ == 0) {
        drawn_ = emptyRegion(c);
    }
    // Windows drawn whole are forgotten on the way out: `there` points into the list till then.
    std::vector<bool> drawnWhole(watched_.size(), false);
    const auto forgetDrawn = [&] {
        lock_.assumeHeld();  // called within this function
        for (std::size_t i = watched_.size(); i-- > 0;) {
            if (drawnWhole[i]) {
                forget(watched_[i]);
                watched_.erase(watched_.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        watching_ = !watched_.empty();
    };
    for (;;) {
        std::vector<std::pair<std::size_t, xcb_xfixes_fetch_region_cookie_t>> looks;
        for (std::size_t k = 0; k < there.size(); ++k) {
            const Watched& watched = watched_[there[k].first];
            if (drawnWhole[there[k].first]) {
                continue;
            }
            xcb_damage_subtract(c, watched.damage, XCB_NONE, drawn_);
            xcb_xfixes_subtract_region(c, watched.undrawn, drawn_, watched.undrawn);
            looks.emplace_back(k, xcb_xfixes_fetch_region(c, watched.undrawn));
        }
        bool missing = false;
        for (const auto& [k, look] : looks) {
            const PixelArea& part = there[k].second;
            const auto undrawn = reply(c, xcb_xfixes_fetch_region_reply, look);
            if (!undrawn) {
                missing = true;  // the server is gone: nothing to draw from anyway
                continue;
            }
            const xcb_rectangle_t* parts = xcb_xfixes_fetch_region_rectangles(undrawn.get());
            const int count = xcb_xfixes_fetch_region_rectangles_length(undrawn.get());
            missing = missing || std::any_of(parts, parts + count, [&](const xcb_rectangle_t& r) {
                          return meets(areaOf(r), part);
                      });
            drawnWhole[there[k].first] = drawnWhole[there[k].first] || count == 0;
        }
        if (!missing || connection_->broken() || std::chrono::steady_clock::now() >= drawBy_) {
            forgetDrawn();
            return !missing;
        }
        std::this_thread::sleep_for(kLookEvery);
    }
}

}  // namespace kelm::platform::x11
