/*
 * Turns X events into two flags, one for a frame that is out of date and one for a window list
 * that is, and composes a new frame on request. A caller runs readEvents(), then refresh(), then
 * render(): the first sets the flags, the second rebuilds the scene and its DAMAGE objects, and
 * the third draws that scene into a ring buffer and lends it out. Until refresh() has produced a
 * scene, render() gives null.
 */
#include "platform/x11/frame_source.h"

#include <xcb/randr.h>

#include "platform/x11/x11_errors.h"
#include "platform/x11/xcb_reply.h"

namespace kelm::platform::x11 {

// The filter is kept by reference, so it must outlive this object.
FrameSource::FrameSource(std::shared_ptr<Connection> connection, const ContentFilter& filter,
                         const StreamConfiguration& configuration)
    : connection_(std::move(connection)),
      filter_(filter),
      renderer_(connection_),
      ring_([connection = connection_, width = configuration.width, height = configuration.height] {
          return BgraBuffer::shared(connection, width, height);
      }) {
    xcb_connection_t* c = connection_->get();
    // Windows coming, going, moving or restacking, and monitors changing, all wake us.
    const std::uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, connection_->root(), XCB_CW_EVENT_MASK, &rootEvents);
    if (connection_->hasMonitors()) {
        xcb_randr_select_input(c, connection_->root(),
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
    if (connection_->hasDamage()) {
        damageNotify_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    }
    xcb_flush(c);
}

void FrameSource::readEvents() {
    xcb_connection_t* c = connection_->get();
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        // The top bit only marks events that another client sent, so it is masked off before
        // comparing.
        const std::uint8_t type = event->response_type & 0x7f;
        if (damageNotify_ != 0 && type == damageNotify_) {
            const auto* notice = reinterpret_cast<xcb_damage_notify_event_t*>(event.get());
            // At the non-empty report level the server notifies once and then stays silent until
            // the region is emptied, so this rearms it.
            xcb_damage_subtract(c, notice->damage, XCB_NONE, XCB_NONE);
            // Damage the server reported before it took in the last frame's subtraction is in
            // that frame already (the first one's includes the damage of watching itself).
            const auto sinceFrame =
                static_cast<std::int32_t>(event->full_sequence - frameSequence_);
            // With frameSequence_ at 500, an event at 498 gives -2 and is ignored, while one at
            // 503 gives 3 and counts; the signed difference also survives wraparound.
            changed_ = changed_ || sinceFrame >= 0;
        } else if (type != 0) {  // errors (type 0) are of windows that went away
            changed_ = true;
            relist_ = true;
        }
    }
}

std::optional<PlatformError> FrameSource::refresh() {
    if (!relist_) {
        return std::nullopt;
    }
    relist_ = false;
    scene_ = sceneOf(*connection_, filter_);
    if (!scene_) {
        return x11Error(Failure::displayGone);
    }
    if (scene_->windows.empty()) {
        return x11Error(Failure::windowsGone);
    }
    watchShownWindows();
    return std::nullopt;
}

PixelBufferRef FrameSource::render() {
    BgraBuffer* buffer = ring_.free();
    const auto area = scene_ ? pixelArea(scene_->monitor.frame) : std::nullopt;
    if (buffer == nullptr || !area) {
        return nullptr;
    }
    xcb_connection_t* c = connection_->get();
    // Whatever is damaged now is in this frame; later drawing reports anew.
    for (const auto& [frame, damage] : damages_) {
        // The last number stands: the image is asked for after all of these requests, so damage
        // reported between two of them is in it too.
        frameSequence_ = xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE).sequence;
    }
    if (!renderer_.render(*area, scene_->shown, *buffer)) {
        // changed_ stays as it was and the buffer was not lent, so the next call can try again.
        return nullptr;
    }
    changed_ = !connection_->hasDamage();  // without DAMAGE every frame is a new one
    return ring_.lend(buffer);
}

void FrameSource::watchShownWindows() {
    if (!connection_->hasDamage()) {
        return;
    }
    xcb_connection_t* c = connection_->get();
    std::map<xcb_window_t, xcb_damage_damage_t> kept;
    for (const TopLevel* window : scene_->shown) {
        const auto found = damages_.find(window->frame);
        if (found != damages_.end()) {
            kept.insert(*found);
            damages_.erase(found);
        } else {
            const xcb_damage_damage_t id = xcb_generate_id(c);
            xcb_damage_create(c, id, window->frame, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            kept.emplace(window->frame, id);
        }
    }
    // Entries still shown were erased above, so only windows no longer shown remain; an error for
    // one already destroyed arrives as type 0 in readEvents().
    for (const auto& [frame, id] : damages_) {
        xcb_damage_destroy(c, id);
    }
    damages_ = std::move(kept);
    xcb_flush(c);
}

}  // namespace kelm::platform::x11
