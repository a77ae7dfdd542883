#include "capture/window_server_frame.h"

#include <cmath>
#include <vector>

#include "base/bounded.h"
#include "base/failure.h"
#include "capture/access.h"
#include "capture/main_window.h"
#include "capture/target.h"
#include "platform/image_drawing.h"

namespace kelm {

using namespace kelm::platform;

namespace {

struct ProcessWindows {
    std::vector<WindowId> ids;  // every listed window of the process, front to back
    // The window list's choice starts from an empty rectangle: a window without area is never
    // the main one.
    EarliestLargest<PointRect> main{0};
};

ProcessWindows windowsOf(const std::vector<WindowInfo>& list, ProcessId pid) {
    ProcessWindows found;
    for (const WindowInfo& window : list) {
        if (window.ownerPID != pid || !window.windowNumber || !window.bounds) {
            continue;
        }
        found.ids.push_back(*window.windowNumber);
        if (window.layer && *window.layer != 0) {
            continue;
        }
        offerMainWindow(found.main, *window.bounds, *window.bounds);
    }
    return found;
}

struct ChosenDisplay {
    DisplayId id = 0;
    PointRect bounds;  // as read while choosing: each reading asks the window server again
};

std::optional<ChosenDisplay> displayMeeting(Platform& platform, const PointRect& main) {
    const auto displays = platform.displaysWithRect(main, kMaxDisplaysPerRect);
    if (!displays || displays->empty()) {
        return std::nullopt;
    }
    EarliestLargest<ChosenDisplay> chosen;
    const std::size_t count = std::min(displays->size(), kMaxDisplaysPerRect);
    for (std::size_t i = 0; i < count; ++i) {
        const ChosenDisplay display{(*displays)[i], platform.displayBounds((*displays)[i])};
        offerDisplay(chosen, display, display.bounds, main);
    }
    return chosen.chosen();
}

struct CaptureArea {
    PointRect rect;  // global points
    Point origin;    // whole-display pixels
};

// The remembered rectangle in points, with a margin on every side, clipped to the display.
std::optional<CaptureArea> regionAround(const Rect& around, const PointRect& display,
                                        double scale) {
    if (scale != std::round(scale)) {
        return std::nullopt;
    }
    const auto ax = static_cast<double>(around.x);
    const auto ay = static_cast<double>(around.y);
    const double left = std::max(std::floor(ax / scale - kRegionMarginPoints), 0.0);
    const double top = std::max(std::floor(ay / scale - kRegionMarginPoints), 0.0);
    const double right =
        std::min(std::ceil((ax + static_cast<double>(around.width)) / scale + kRegionMarginPoints),
                 display.width);
    const double bottom =
        std::min(std::ceil((ay + static_cast<double>(around.height)) / scale + kRegionMarginPoints),
                 display.height);
    if (!(right > left) || !(bottom > top)) {
        return std::nullopt;
    }
    return CaptureArea{
        PointRect{display.minX() + left, display.minY() + top, right - left, bottom - top},
        Point{truncatedInteger(scale * left), truncatedInteger(scale * top)}};
}

constexpr ChannelMasks kMasksXRGB{0x00FF0000, 0x0000FF00, 0x000000FF};

// The bytes of a 32-bit BGRA image in an RGB space, when they cover its rows.
bool usableAsIs(const Image& image, const ColourSpace& space) {
    const AlphaInfo alpha = image.alphaInfo();
    const bool bgra = alpha == AlphaInfo::premultipliedFirst || alpha == AlphaInfo::first ||
                      alpha == AlphaInfo::noneSkipFirst;
    if (!bgra || image.bitsPerPixel != 32 || image.bitsPerComponent != 8 ||
        image.byteOrder() != kByteOrder32Little || space.model() != ColourSpace::Model::rgb ||
        (image.channelMasks && *image.channelMasks != kMasksXRGB)) {
        return false;
    }
    // A short buffer would let the search read past its end; such an image is redrawn, which
    // checks its layout and gives nothing.
    return image.width <= image.bytesPerRow / 4 && image.bytesCoverRows(4 * image.width);
}

}  // namespace

std::optional<Frame> bitmapFrame(const Image& image) {
    if (image.width <= 0 || image.height <= 0) {
        return std::nullopt;
    }
    const ColourSpaceRef space = image.colourSpace ? image.colourSpace : ColourSpace::sRGB();
    if (usableAsIs(image, *space)) {
        return Frame::bitmap(image.bytes, image.width, image.height, image.bytesPerRow, space);
    }
    auto drawn = drawImageIntoSRGB(image);
    if (!drawn) {
        return std::nullopt;
    }
    return Frame::bitmap(std::move(drawn), image.width, image.height, 4 * image.width,
                         ColourSpace::sRGB());
}

std::optional<WindowServerFrame> windowServerFrame(Platform& platform,
                                                   const WindowListImageFunction& windowListImage,
                                                   ProcessId pid, std::optional<Rect> around,
                                                   GrabListing* listing) {
    if (!windowListImage) {
        return std::nullopt;
    }
    requireCaptureAccess(platform, pid, kScreenCaptureLabel);
    GrabListing asked;
    GrabListing& list = listing != nullptr ? *listing : asked;
    if (!list) {
        list = platform.onScreenWindowListOfProcess(pid);
    }
    if (!list) {
        return std::nullopt;
    }
    const ProcessWindows windows = windowsOf(*list, pid);
    if (windows.ids.empty() || !windows.main.chosen()) {
        throw GrabFailure::notRunning();
    }
    const std::optional<ChosenDisplay> display = displayMeeting(platform, *windows.main.chosen());
    if (!display) {
        throw GrabFailure::notRunning();
    }
    const double scale = displayScale(platform, display->id);
    const PointRect& bounds = display->bounds;

    CaptureArea area{bounds, Point{0, 0}};
    if (around) {
        const auto region = regionAround(*around, bounds, scale);
        if (!region) {
            return std::nullopt;
        }
        area = *region;
    }

    const ImageRef image = windowListImage(area.rect, windows.ids, kWindowImageBestResolution);
    if (!image || image->width <= 0 || image->height <= 0) {
        return std::nullopt;
    }
    if (around && (image->width != truncatedInteger(area.rect.width * scale) ||
                   image->height != truncatedInteger(area.rect.height * scale))) {
        return std::nullopt;
    }
    auto frame = bitmapFrame(*image);
    if (!frame) {
        return std::nullopt;
    }
    return WindowServerFrame{std::move(*frame), scale, area.origin};
}

}  // namespace kelm
