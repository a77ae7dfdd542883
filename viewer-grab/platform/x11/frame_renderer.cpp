/*
 * Composes the given windows over an area, copies the pixels into the caller's buffer as BGRA and
 * converts their colours there in place.
 */
#include "platform/x11/frame_renderer.h"

#include "platform/x11/pixel_layout.h"

namespace kelm::platform::x11 {

FrameRenderer::FrameRenderer(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)), compositor_(connection_) {}

bool FrameRenderer::render(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                           BgraBuffer& into) {
    const ColourSpaceRef space = colourSpace();
    const bool made = compositor_.compose(area, bottomToTop, [&](const PixelView& view) {
        copyToBGRA(view, into.data(), into.bytesPerRow(), into.width(), into.height());
    });
    // The conversion rewrites what the copy has just put into the buffer, so it must come second
    // and run once per copy.
    if (made) {
        toSrgb_.apply(*space, into.data(), into.width(), into.height(), into.bytesPerRow());
    }
    return made;
}

}  // namespace kelm::platform::x11
