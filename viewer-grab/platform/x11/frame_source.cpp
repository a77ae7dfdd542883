// What a stream's thread watches and renders: its windows' damage, composed into its ring.
#include "platform/x11/frame_source.h"

#include <xcb/randr.h>

#include <algorithm>

#include "platform/x11/connection/x11_errors.h"
#include "platform/x11/connection/xcb_reply.h"
#include "platform/x11/windows/area.h"

namespace kelm::platform::x11 {

FrameSource::FrameSource(std::shared_ptr<Connection> connection, const ContentFilter& filter,
                         const StreamConfiguration& configuration, Redirection redirection)
    : connection_(std::move(connection)),
      filter_(filter),
      redirection_(std::move(redirection)),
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
    while (const Reply<xcb_generic_event_t> event = connection_->nextEvent()) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (damageNotify_ != 0 && type == damageNotify_) {
            const auto* notice = reinterpret_cast<xcb_damage_notify_event_t*>(event.get());
            takeDamage(notice->drawable, notice->damage);
            // Damage the server reported before it took in the last frame's subtraction is in
            // that frame already (the first one's includes the damage of watching itself).
            const auto sinceFrame =
                static_cast<std::int32_t>(event->full_sequence - frameSequence_);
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
    drawWholeNext();
    scene_ = sceneOf(*connection_, filter_);
    if (!scene_) {
        return x11Error(Failure::displayGone);
    }
    if (scene_->windows.empty()) {
        return x11Error(Failure::windowsGone);
    }
    // Once, before the first frame: from then on the windows are read from their own pixmaps,
    // each once its client has drawn what was covered. Whoever redirects them first knows what
    // that is: the one-shot session where there is one, and this connection keeps them
    // redirected while the stream runs.
    if (redirection_.redirect) {
        redirection_.redirect(scene_->shown);
    }
    renderer_.composer().redirect(scene_->shown);
    watchShownWindows();
    return std::nullopt;
}

PixelBufferRef FrameSource::render() {
    BgraBuffer* buffer = ring_.nextToWrite();
    const auto area = scene_ ? pixelArea(scene_->monitor.frame) : std::nullopt;
    if (buffer == nullptr || !area) {
        return nullptr;
    }
    if (redirection_.awaitDrawn && !redirection_.awaitDrawn(*area, scene_->shown)) {
        return nullptr;  // not drawn since the redirection: the change waits for the next try
    }
    const ColourSpaceRef space = renderer_.colourSpace();
    Behind& mine = behind(*buffer);
    mine.whole = mine.whole || !mine.space || !(*mine.space == *space);
    // Whatever is damaged now is in this frame; later drawing reports anew.
    for (const auto& [frame, damage] : damages_) {
        frameSequence_ = takeDamage(frame, damage);
    }
    const auto missed = takeMissed(mine, *area);
    // A buffer that missed nothing shows the scene as it is.
    const bool made =
        (missed && missed->empty()) ||
        renderer_.redraw(*area, scene_->shown, *buffer, *space, missed ? &*missed : nullptr);
    mine.whole = !made;
    if (!made) {
        return nullptr;
    }
    mine.space = space;
    changed_ = !connection_->hasDamage();  // without DAMAGE every frame is a new one
    return ring_.lend(buffer);
}

void FrameSource::drawWholeNext() {
    for (auto& [buffer, behind] : behind_) {
        behind.whole = true;
    }
}

FrameSource::Behind& FrameSource::behind(const BgraBuffer& buffer) {
    Behind& behind = behind_[&buffer];
    if (behind.missed == 0 && connection_->hasDamage()) {
        xcb_connection_t* c = connection_->get();
        behind.missed = xcb_generate_id(c);
        xcb_xfixes_create_region(c, behind.missed, 0, nullptr);
    }
    return behind;
}

std::uint32_t FrameSource::takeDamage(xcb_window_t frame, xcb_damage_damage_t damage) {
    xcb_connection_t* c = connection_->get();
    const auto area = scene_ ? pixelArea(scene_->monitor.frame) : std::nullopt;
    const TopLevel* shown = nullptr;
    if (area) {
        const auto found =
            std::find_if(scene_->shown.begin(), scene_->shown.end(),
                         [frame](const TopLevel* window) { return window->frame == frame; });
        shown = found != scene_->shown.end() ? *found : nullptr;
    }
    if (shown == nullptr) {
        // Not a window of the scene as last seen: only drawing everything again is sure.
        drawWholeNext();
        return xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE).sequence;
    }
    if (damaged_ == 0) {
        damaged_ = xcb_generate_id(c);
        xcb_xfixes_create_region(c, damaged_, 0, nullptr);
    }
    const std::uint32_t sequence = xcb_damage_subtract(c, damage, XCB_NONE, damaged_).sequence;
    // A window's damage is given from the inside corner of its frame.
    xcb_xfixes_translate_region(
        c, damaged_, static_cast<std::int16_t>(shown->frameX + shown->frameBorder - area->x),
        static_cast<std::int16_t>(shown->frameY + shown->frameBorder - area->y));
    for (const auto& [buffer, behind] : behind_) {
        if (!behind.whole) {
            xcb_xfixes_union_region(c, behind.missed, damaged_, behind.missed);
        }
    }
    return sequence;
}

std::optional<WindowComposer::Parts> FrameSource::takeMissed(Behind& buffer,
                                                             const PixelArea& area) {
    if (buffer.missed == 0) {
        return std::nullopt;
    }
    xcb_connection_t* c = connection_->get();
    std::optional<xcb_xfixes_fetch_region_cookie_t> asked;
    if (!buffer.whole) {
        asked = xcb_xfixes_fetch_region(c, buffer.missed);
    }
    xcb_xfixes_set_region(c, buffer.missed, 0, nullptr);
    if (!asked) {
        return std::nullopt;
    }
    const auto answer = reply(c, xcb_xfixes_fetch_region_reply, *asked);
    // Beyond this many, drawing the whole area is no dearer.
    constexpr int kMostParts = 256;
    const int count = answer ? xcb_xfixes_fetch_region_rectangles_length(answer.get()) : 0;
    if (!answer || count > kMostParts) {
        return std::nullopt;
    }
    const xcb_rectangle_t* parts = xcb_xfixes_fetch_region_rectangles(answer.get());
    WindowComposer::Parts inside;
    const PixelArea ours{0, 0, area.width, area.height};
    for (int i = 0; i < count; ++i) {
        if (const auto part = intersection(areaOf(parts[i]), ours)) {
            inside.push_back(rectangleOf(*part));
        }
    }
    return inside;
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
