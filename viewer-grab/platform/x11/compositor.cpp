/*
 * Draws chosen windows over black into a drawable on the X server and brings the pixels to the
 * caller. compose draws into a scratch pixmap kept between calls and reads it back in bands
 * through two shared segments, or in one piece without them; composeInto leaves the whole image in
 * the caller's segment, drawn right there where the server offers shared pixmaps. Both hold lock_
 * for the whole call, since they share the scratch pixmap, the GC and the formats. Drawing is sent
 * without waiting: the server handles a connection's requests in order, so a read sent afterwards
 * sees it finished.
 */
#include "platform/x11/compositor.h"

#include <xcb/composite.h>
#include <xcb/render.h>
#include <xcb/shm.h>

#include <algorithm>

#include "platform/x11/xcb_reply.h"

namespace kelm::platform::x11 {

// Bytes from one row to the next, with the row's bits rounded up to a whole number of scanline
// pads. Five pixels of 24 bits with a pad of 32 are 120 bits, rounded up to 128, so 16 bytes. A
// pad of zero or less counts as 32.
std::int64_t rowBytes(const ScreenFormat& format, std::int64_t width) {
    const std::int64_t pad = format.scanlinePad > 0 ? format.scanlinePad : 32;
    return (width * format.bitsPerPixel + pad - 1) / pad * pad / 8;
}

Compositor::Compositor(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

Compositor::~Compositor() {
    xcb_connection_t* c = connection_->get();
    bands_ = {};
    if (scratch_ != 0) {
        xcb_free_pixmap(c, scratch_);
    }
    if (gc_ != 0) {
        xcb_free_gc(c, gc_);
    }
    // The frees above only sit in xcb's output buffer until they are sent, and the shared
    // connection may live on without this object.
    xcb_flush(c);
}

void Compositor::makeGc() {
    if (gc_ == 0) {
        // Usable on every drawable of the screen's depth. No exposure events for copies: nobody
        // would read them.
        xcb_connection_t* c = connection_->get();
        gc_ = xcb_generate_id(c);
        // Values go in the order of their mask bits: foreground 0, which copyWindows fills the
        // background with, then exposures off.
        const std::uint32_t values[] = {0, 0};
        xcb_create_gc(c, gc_, connection_->root(), XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES,
                      values);
    }
}

// Makes the scratch pixmap at least as large as the area, and the GC exist. A larger pixmap is
// kept and only its top left corner used, so what lies outside the area is left from earlier
// compositions.
bool Compositor::prepare(const PixelArea& area) {
    xcb_connection_t* c = connection_->get();
    makeGc();
    if (scratch_ != 0 && scratchWidth_ >= area.width && scratchHeight_ >= area.height) {
        return true;
    }
    if (scratch_ != 0) {
        xcb_free_pixmap(c, scratch_);
        scratch_ = 0;
    }
    // Neither side ever shrinks: after 800x600, an area of 600x900 gets 800x900, so areas of
    // alternating shapes don't make a new pixmap each time.
    const std::int32_t width = std::max(area.width, scratchWidth_);
    const std::int32_t height = std::max(area.height, scratchHeight_);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // A true result here is an error. scratch_ takes the id only once the server has accepted it,
    // so after a failure it stays 0 and the next call tries again.
    if (check(c, xcb_create_pixmap_checked(c, connection_->format().depth, pixmap,
                                           connection_->root(), static_cast<std::uint16_t>(width),
                                           static_cast<std::uint16_t>(height)))) {
        return false;
    }
    scratch_ = pixmap;
    scratchWidth_ = width;
    scratchHeight_ = height;
    return true;
}

// The protocol carries positions as signed 16-bit numbers, so up to 32767 the offsets inside the
// area survive the casts in the requests. A height of at least 1 also gives the clamp in readBands
// a valid range.
bool Compositor::usable(const PixelArea& area) const {
    return area.width > 0 && area.height > 0 && area.width <= 32767 && area.height <= 32767 &&
           !connection_->broken();
}

// `use` runs with lock_ held, so a slow one delays other compositions. A false result can come
// after some bands were already handed over. A window that could not be drawn does not make it
// false.
bool Compositor::compose(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                         std::size_t bandBytes, const BandUse& use) {
    std::lock_guard guard(lock_);
    if (!usable(area) || !prepare(area)) {
        return false;
    }
    draw(area, bottomToTop, scratch_);
    return readBands(area, bandBytes, use);
}

bool Compositor::composeInto(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                             const ShmSegment& target) {
    std::lock_guard guard(lock_);
    const auto bytes = rowBytes(connection_->format(), area.width) * area.height;
    if (!usable(area) || target.size() < static_cast<std::size_t>(bytes)) {
        return false;
    }
    xcb_connection_t* c = connection_->get();
    if (!connection_->hasShmPixmaps()) {
        if (!prepare(area)) {
            return false;
        }
        draw(area, bottomToTop, scratch_);
        // One request covers every row; its reply means that the target has been filled.
        return reply(c, xcb_shm_get_image_reply, requestRows(0, area.height, area.width, target)) !=
               nullptr;
    }
    // The server draws straight into the target's memory: no scratch pixmap, no image copy.
    makeGc();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // Whether this worked is asked only at the end, which saves a round trip; should it fail, the
    // drawing below fails with it and nothing is written.
    const xcb_void_cookie_t created = xcb_shm_create_pixmap_checked(
        c, pixmap, connection_->root(), static_cast<std::uint16_t>(area.width),
        static_cast<std::uint16_t>(area.height), connection_->format().depth, target.id(), 0);
    draw(area, bottomToTop, pixmap);
    // This drops the server's pixmap, not the memory, which belongs to the target's segment.
    // Coming after the drawing requests, it is also handled after them.
    xcb_free_pixmap(c, pixmap);
    // Once a later request is answered, the server has drawn everything.
    const bool answered = reply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c)) != nullptr;
    // The check goes first so that the outcome of the creation is collected even when no answer
    // came.
    return !check(c, created) && answered;
}

namespace {

// The part of a window inside the area, in root coordinates; nothing when they do not meet.
std::optional<PixelArea> visiblePart(const TopLevel& window, const PixelArea& area) {
    // Edges are compared as doubles and cut to whole pixels only at the end. A window from 100 to
    // 400 and an area from 250 to 650 meet from 250 to 400, a width of 150.
    const double left = std::max<double>(window.bounds.x, area.x);
    const double top = std::max<double>(window.bounds.y, area.y);
    const double right = std::min<double>(window.bounds.maxX(), area.x + area.width);
    const double bottom = std::min<double>(window.bounds.maxY(), area.y + area.height);
    // Edges that merely touch give equal values and count as not meeting.
    if (right <= left || bottom <= top) {
        return std::nullopt;
    }
    return PixelArea{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                     static_cast<std::int32_t>(right - left),
                     static_cast<std::int32_t>(bottom - top)};
}

}  // namespace

// A window that went away since it was listed makes the requests below fail; the failures
// arrive as events (that the connection's reader drops), and its area stays black.
void Compositor::draw(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                      xcb_drawable_t into) {
    xcb_connection_t* c = connection_->get();
    // Queried at the first drawing and kept for later ones.
    if (!formats_) {
        formats_ = RenderFormats::query(c);
    }
    const xcb_render_pictformat_t screenFormat =
        formats_->forVisual(connection_->screen().root_visual);
    // Without a format for the screen's own visual no canvas can be made, so plain copies take
    // over.
    if (screenFormat == 0) {
        copyWindows(area, bottomToTop, into);
        return;
    }
    const xcb_render_picture_t canvas = xcb_generate_id(c);
    xcb_render_create_picture(c, canvas, into, screenFormat, 0, nullptr);
    const xcb_rectangle_t whole{0, 0, static_cast<std::uint16_t>(area.width),
                                static_cast<std::uint16_t>(area.height)};
    // Clears what an earlier composition left in the scratch pixmap. SRC replaces pixels instead
    // of blending, and the alpha is fully opaque.
    xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, canvas, {0, 0, 0, 0xffff}, 1, &whole);

    // The order matters: each window is drawn over the ones before it.
    for (const TopLevel* window : bottomToTop) {
        const auto part = visiblePart(*window, area);
        const xcb_render_pictformat_t format = formats_->forVisual(window->visual);
        if (!part || format == 0) {
            continue;  // a visual RENDER cannot read shows nothing, like a window off the area
        }
        const xcb_pixmap_t content = xcb_generate_id(c);
        xcb_composite_name_window_pixmap(c, window->frame, content);
        const xcb_render_picture_t source = xcb_generate_id(c);
        xcb_render_create_picture(c, source, content, format, 0, nullptr);
        // Only the client's inside is drawn. Inside a 32-bit frame it is opaque unless the
        // client has an alpha channel of its own; an opaque one is copied, bit for bit.
        const bool translucent = window->clientDepth == 32 && formats_->hasAlpha(format);
        // The source position counts from the frame's corner, the target position from the area's.
        // With the frame at 90, the client at 100 and the area at 50, the part starts at 100: it
        // is read from 10 and drawn at 50.
        xcb_render_composite(
            c, translucent ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC, source, XCB_NONE,
            canvas, static_cast<std::int16_t>(part->x - window->frameX),
            static_cast<std::int16_t>(part->y - window->frameY), 0, 0,
            static_cast<std::int16_t>(part->x - area.x),
            static_cast<std::int16_t>(part->y - area.y), static_cast<std::uint16_t>(part->width),
            static_cast<std::uint16_t>(part->height));
        // Can be freed at once, since the server has handled the composite request by the time it
        // reaches these.
        xcb_render_free_picture(c, source);
        xcb_free_pixmap(c, content);
    }
    xcb_render_free_picture(c, canvas);
}

// Needs gc_, which both callers of draw have made by then, through prepare or makeGc.
void Compositor::copyWindows(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                             xcb_drawable_t into) {
    xcb_connection_t* c = connection_->get();
    const xcb_rectangle_t whole{0, 0, static_cast<std::uint16_t>(area.width),
                                static_cast<std::uint16_t>(area.height)};
    xcb_poly_fill_rectangle(c, into, gc_, 1, &whole);
    for (const TopLevel* window : bottomToTop) {
        const auto part = visiblePart(*window, area);
        // The server copies only between drawables of equal depth, so a window of another depth is
        // left out and what lies below it shows.
        if (!part || window->depth != connection_->format().depth) {
            continue;
        }
        const xcb_pixmap_t content = xcb_generate_id(c);
        xcb_composite_name_window_pixmap(c, window->frame, content);
        xcb_copy_area(c, content, into, gc_, static_cast<std::int16_t>(part->x - window->frameX),
                      static_cast<std::int16_t>(part->y - window->frameY),
                      static_cast<std::int16_t>(part->x - area.x),
                      static_cast<std::int16_t>(part->y - area.y),
                      static_cast<std::uint16_t>(part->width),
                      static_cast<std::uint16_t>(part->height));
        xcb_free_pixmap(c, content);
    }
}

// Only sends the request: the rows land at the start of `into`, which must not be read before the
// reply has come.
xcb_shm_get_image_cookie_t Compositor::requestRows(std::int32_t firstRow, std::int32_t rows,
                                                   std::int32_t width, const ShmSegment& into) {
    xcb_connection_t* c = connection_->get();
    return xcb_shm_get_image(c, scratch_, 0, static_cast<std::int16_t>(firstRow),
                             static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows),
                             ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, into.id(), 0);
}

bool Compositor::readBands(const PixelArea& area, std::size_t bandBytes, const BandUse& use) {
    const ScreenFormat& format = connection_->format();
    const std::int64_t stride = rowBytes(format, area.width);
    // With bands of 1048576 bytes and rows of 7680, a band has 136 rows; a height of 1080 takes 8
    // bands, the last of 128 rows. A row larger than bandBytes still makes a band of one row.
    const std::int32_t rows = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(bandBytes) / stride, 1, area.height));
    const auto bytes = static_cast<std::size_t>(stride * rows);
    const std::int32_t count = (area.height + rows - 1) / rows;

    // Segments large enough are kept from the last call, and a single band needs no second one.
    // Once attaching fails, shmFailed_ stays set and later calls go straight to readWhole.
    for (std::size_t i = 0; i < bands_.size() && !shmFailed_; ++i) {
        if (i > 0 && count == 1) {
            break;
        }
        if (!bands_[i] || bands_[i]->size() < bytes) {
            bands_[i].reset();
            bands_[i] = ShmSegment::attach(connection_, bytes);
            shmFailed_ = bands_[i] == nullptr;
        }
    }
    if (shmFailed_) {
        bands_ = {};
        return readWhole(area, use);
    }

    xcb_connection_t* c = connection_->get();
    // Even bands go to the first segment, odd ones to the second; the last band may have fewer
    // rows.
    auto request = [&](std::int32_t band) {
        const std::int32_t first = band * rows;
        return requestRows(first, std::min(rows, area.height - first), area.width,
                           *bands_[static_cast<std::size_t>(band % 2)]);
    };
    bool made = true;
    // Sent ahead so that each turn finds its own band already requested. Band 2 reuses the segment
    // of band 0, but is requested in the turn of band 1, after `use` has returned from band 0.
    xcb_shm_get_image_cookie_t next = request(0);
    for (std::int32_t band = 0; band < count; ++band) {
        const xcb_shm_get_image_cookie_t current = next;
        // The other segment is free again: the server fills it while this band is read.
        if (band + 1 < count) {
            next = request(band + 1);
        }
        if (!reply(c, xcb_shm_get_image_reply, current)) {
            if (band + 1 < count) {
                // The band requested ahead will not be waited for, so xcb is told to drop its
                // reply rather than keep it.
                xcb_discard_reply(c, next.sequence);
            }
            made = false;
            break;
        }
        const std::int32_t first = band * rows;
        // The view points into the segment itself, which a later band overwrites, so `use` must
        // take what it needs before returning.
        use({bands_[static_cast<std::size_t>(band % 2)]->data(), area.width,
             std::min(rows, area.height - first), stride, &format},
            first);
    }
    if (bytes > kBandBytes) {
        bands_ = {};  // a whole area in one band: keep no frame-sized memory
    }
    return made;
}

// The pixels come within the reply itself, and `use` gets them in a single call, whatever band
// size was asked for.
bool Compositor::readWhole(const PixelArea& area, const BandUse& use) {
    xcb_connection_t* c = connection_->get();
    const ScreenFormat& format = connection_->format();
    const std::int64_t stride = rowBytes(format, area.width);
    const auto bytes = static_cast<std::size_t>(stride * area.height);
    auto answer = reply(c, xcb_get_image_reply,
                        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, scratch_, 0, 0,
                                      static_cast<std::uint16_t>(area.width),
                                      static_cast<std::uint16_t>(area.height), ~0u));
    // A reply shorter than the rows computed here is refused, as the view would reach past its
    // end.
    if (!answer || static_cast<std::size_t>(xcb_get_image_data_length(answer.get())) < bytes) {
        return false;
    }
    use({xcb_get_image_data(answer.get()), area.width, area.height, stride, &format}, 0);
    return true;
}

}  // namespace kelm::platform::x11
