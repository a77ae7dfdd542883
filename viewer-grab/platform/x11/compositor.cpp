#include "platform/x11/compositor.h"

#include <xcb/composite.h>
#include <xcb/shm.h>

#include <algorithm>

#include "platform/x11/xcb_reply.h"

namespace kelm::platform::x11 {

namespace {

std::int64_t rowBytes(const ScreenFormat& format, std::int64_t width) {
    const std::int64_t pad = format.scanlinePad > 0 ? format.scanlinePad : 32;
    return (width * format.bitsPerPixel + pad - 1) / pad * pad / 8;
}

}  // namespace

Compositor::Compositor(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

Compositor::~Compositor() {
    xcb_connection_t* c = connection_->get();
    shm_.reset();
    if (scratch_ != 0) {
        xcb_free_pixmap(c, scratch_);
        xcb_free_gc(c, gc_);
        xcb_flush(c);
    }
}

bool Compositor::prepare(const PixelArea& area) {
    xcb_connection_t* c = connection_->get();
    if (scratch_ != 0 && scratchWidth_ >= area.width && scratchHeight_ >= area.height) {
        return true;
    }
    if (scratch_ != 0) {
        xcb_free_pixmap(c, scratch_);
        xcb_free_gc(c, gc_);
        scratch_ = 0;
    }
    const std::int32_t width = std::max(area.width, scratchWidth_);
    const std::int32_t height = std::max(area.height, scratchHeight_);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    if (check(c, xcb_create_pixmap_checked(c, connection_->format().depth, pixmap,
                                           connection_->root(), static_cast<std::uint16_t>(width),
                                           static_cast<std::uint16_t>(height)))) {
        return false;
    }
    gc_ = xcb_generate_id(c);
    // No exposure events for copies: nobody would read them.
    const std::uint32_t values[] = {0, 0};
    xcb_create_gc(c, gc_, pixmap, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    scratch_ = pixmap;
    scratchWidth_ = width;
    scratchHeight_ = height;
    return true;
}

bool Compositor::compose(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                         const std::function<void(const PixelView&)>& use) {
    if (area.width <= 0 || area.height <= 0 || area.width > 32767 || area.height > 32767) {
        return false;
    }
    std::lock_guard guard(lock_);
    if (connection_->broken() || !prepare(area)) {
        return false;
    }
    xcb_connection_t* c = connection_->get();
    const xcb_rectangle_t whole{0, 0, static_cast<std::uint16_t>(area.width),
                                static_cast<std::uint16_t>(area.height)};
    xcb_poly_fill_rectangle(c, scratch_, gc_, 1, &whole);

    for (const TopLevel* window : bottomToTop) {
        if (window->depth != connection_->format().depth) {
            continue;
        }
        const double left = std::max<double>(window->bounds.x, area.x);
        const double top = std::max<double>(window->bounds.y, area.y);
        const double right = std::min<double>(window->bounds.maxX(), area.x + area.width);
        const double bottom = std::min<double>(window->bounds.maxY(), area.y + area.height);
        if (right <= left || bottom <= top) {
            continue;
        }
        // A window that went away since it was listed makes these requests fail; the failure
        // arrives as an event (that the connection's reader drops), and the area stays black.
        const xcb_pixmap_t content = xcb_generate_id(c);
        xcb_composite_name_window_pixmap(c, window->frame, content);
        xcb_copy_area(
            c, content, scratch_, gc_, static_cast<std::int16_t>(left - window->frameX),
            static_cast<std::int16_t>(top - window->frameY),
            static_cast<std::int16_t>(left - area.x), static_cast<std::int16_t>(top - area.y),
            static_cast<std::uint16_t>(right - left), static_cast<std::uint16_t>(bottom - top));
        xcb_free_pixmap(c, content);
    }
    return read(area, use);
}

bool Compositor::read(const PixelArea& area, const std::function<void(const PixelView&)>& use) {
    xcb_connection_t* c = connection_->get();
    const ScreenFormat& format = connection_->format();
    const std::int64_t stride = rowBytes(format, area.width);
    const auto bytes = static_cast<std::size_t>(stride * area.height);

    if (!shmFailed_ && (!shm_ || shm_->size() < bytes)) {
        shm_.reset();
        shm_ = ShmSegment::attach(connection_, bytes);
        shmFailed_ = shm_ == nullptr;
    }
    if (shm_) {
        auto answer =
            reply(c, xcb_shm_get_image_reply,
                  xcb_shm_get_image(c, scratch_, 0, 0, static_cast<std::uint16_t>(area.width),
                                    static_cast<std::uint16_t>(area.height), ~0u,
                                    XCB_IMAGE_FORMAT_Z_PIXMAP, shm_->id(), 0));
        if (!answer) {
            return false;
        }
        use({shm_->data(), area.width, area.height, stride, &format});
        return true;
    }
    auto answer = reply(c, xcb_get_image_reply,
                        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, scratch_, 0, 0,
                                      static_cast<std::uint16_t>(area.width),
                                      static_cast<std::uint16_t>(area.height), ~0u));
    if (!answer || static_cast<std::size_t>(xcb_get_image_data_length(answer.get())) < bytes) {
        return false;
    }
    use({xcb_get_image_data(answer.get()), area.width, area.height, stride, &format});
    return true;
}

}  // namespace kelm::platform::x11
