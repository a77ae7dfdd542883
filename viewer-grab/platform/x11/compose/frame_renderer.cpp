// Frames for streams and screenshots: the chosen windows composed, in sRGB BGRA.
#include "platform/x11/compose/frame_renderer.h"

#include <limits>

#include "platform/x11/pixels/pixel_layout.h"

namespace kelm::platform::x11 {

FrameRenderer::FrameRenderer(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)), composer_(connection_) {}

bool FrameRenderer::redraw(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                           BgraBuffer& into, const ColourSpace& space,
                           const WindowComposer::Parts* only) {
    const bool sameSize = area.width == into.width() && area.height == into.height();
    bool made = false;
    bool onlyParts = false;
    if (sameSize && connection_->format().isBGRA() && into.segment() != nullptr) {
        // The screen's rows are the frame's rows: the server writes them into the frame itself.
        made = composer_.composeInto(area, bottomToTop, *into.segment(), only, &onlyParts);
    } else {
        // Stretching needs every source row at hand; converting goes band by band.
        const std::size_t bandBytes =
            sameSize ? WindowComposer::kBandBytes : std::numeric_limits<std::size_t>::max();
        made = composer_.compose(
            area, bottomToTop, bandBytes, [&](const PixelView& band, std::int64_t firstRow) {
                const std::int64_t rows = sameSize ? band.height : into.height();
                copyToBGRA(band, into.data() + firstRow * into.bytesPerRow(), into.bytesPerRow(),
                           into.width(), rows);
            });
    }
    if (!made) {
        return false;
    }
    if (!onlyParts) {
        toSrgb_.apply(space, into.data(), into.width(), into.height(), into.bytesPerRow());
        return true;
    }
    for (const xcb_rectangle_t& part : *only) {
        toSrgb_.apply(space, into.data() + part.y * into.bytesPerRow() + std::int64_t{part.x} * 4,
                      part.width, part.height, into.bytesPerRow());
    }
    return true;
}

}  // namespace kelm::platform::x11
