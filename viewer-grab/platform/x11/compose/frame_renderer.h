#pragma once

// Frames for streams and screenshots: the chosen windows composed, in sRGB BGRA.

#include <memory>
#include <vector>

#include "platform/colour/screen_to_srgb.h"
#include "platform/x11/compose/window_composer.h"
#include "platform/x11/connection/connection.h"
#include "platform/x11/pixels/bgra_buffer.h"
#include "platform/x11/windows/root_colour_space.h"
#include "platform/x11/windows/window_list.h"

namespace kelm::platform::x11 {

// Renders the frames that streams and screenshots deliver: chosen windows composed, brought
// to 32-bit BGRA of the buffer's size, in sRGB.
class FrameRenderer {
  public:
    explicit FrameRenderer(std::shared_ptr<Connection> connection);

    // False when the server gave no image.
    bool render(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                BgraBuffer& into) {
        return redraw(area, bottomToTop, into, *colourSpace(), nullptr);
    }
    // The same for a buffer that holds the area as it was, in `space`, but for `only` (parts
    // relative to the area's corner, apart from each other): where the server writes into the
    // buffer itself, only those parts are drawn and brought to sRGB; elsewhere all of it is.
    bool redraw(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                BgraBuffer& into, const ColourSpace& space, const WindowComposer::Parts* only);

    WindowComposer& composer() { return composer_; }
    // The screen's colour space now.
    ColourSpaceRef colourSpace() { return colourSpace_.read(*connection_); }

  private:
    std::shared_ptr<Connection> connection_;
    WindowComposer composer_;
    RootColourSpace colourSpace_;
    ScreenToSrgb toSrgb_;
};

}  // namespace kelm::platform::x11
