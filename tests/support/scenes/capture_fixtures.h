#pragma once

// Small scenes for capture tests: an application, its windows and displays, as both the
// screen-capture service and the window server report them.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "platform/platform.h"
#include "scripted_pixel_buffer.h"
#include "scripted_platform.h"

namespace kelm::test {

using platform::DisplayId;
using platform::PointRect;
using platform::ProcessId;

inline constexpr ProcessId kPid = 812;
inline constexpr ProcessId kOther = 977;  // another application on the same display
inline constexpr DisplayId kMainDisplay = 1;

inline platform::RunningApplication app(ProcessId pid) {
    return {pid, "host"};
}

inline platform::ShareableWindow window(ProcessId pid, PointRect frame, std::int64_t layer = 0,
                                        platform::WindowId id = 0) {
    return {id, app(pid), layer, frame, true};
}

inline platform::ShareableDisplay display(DisplayId id, PointRect frame) {
    return {id, frame, static_cast<std::int64_t>(frame.width),
            static_cast<std::int64_t>(frame.height)};
}

inline platform::WindowInfo windowInfo(ProcessId pid, platform::WindowId id, PointRect bounds,
                                       std::int64_t layer = 0) {
    return {pid, id, bounds, layer};
}

// A BGRA image as the window server gives it, every pixel (b, g, r).
inline platform::ImageRef bgraImage(std::int64_t width, std::int64_t height, std::uint8_t b = 10,
                                    std::uint8_t g = 20, std::uint8_t r = 30) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    for (std::int64_t i = 0; i < width * height; ++i) {
        bytes->insert(bytes->end(), {b, g, r, 255});
    }
    auto image = std::make_shared<platform::Image>();
    image->width = width;
    image->height = height;
    image->bytesPerRow = 4 * width;
    image->bitsPerPixel = 32;
    image->bitsPerComponent = 8;
    image->bitmapInfo = platform::kBitmapInfoBGRX;
    image->colourSpace = platform::ColourSpace::sRGB();
    image->bytes = std::move(bytes);
    return image;
}

// The window-list image function of a window server that images exactly what it is asked for
// at `scale` pixels per point.
inline platform::WindowListImageFunction imagesAtScale(double scale) {
    return [scale](const PointRect& rect, const std::vector<platform::WindowId>&, std::uint32_t) {
        return bgraImage(static_cast<std::int64_t>(rect.width * scale),
                         static_cast<std::int64_t>(rect.height * scale));
    };
}

// The host (kPid) with one 1200 x 800 point window on a 1512 x 982 point display of scale 2,
// known to both services, and another application (kOther) that only the screen-capture
// service lists; the window server's function images at that scale; no screenshot scripted.
inline std::shared_ptr<scripted::ScriptedPlatform> hostPlatform(ProcessId pid = kPid) {
    auto platform = std::make_shared<scripted::ScriptedPlatform>();
    const PointRect screen{0, 0, 1512, 982};
    const PointRect main{100, 50, 1200, 800};
    platform->setShareableContent(platform::ShareableContent{
        {app(pid), app(kOther)},
        {window(pid, main, 0, 7), window(kOther, {0, 0, 600, 400}, 0, 9)},
        {display(kMainDisplay, screen)}});
    platform->setDisplays({{kMainDisplay, screen}});
    platform->setDisplayMode(kMainDisplay, platform::DisplayMode{1512, 3024});
    platform->setWindowList(std::vector<platform::WindowInfo>{windowInfo(pid, 7, main)});
    platform->setWindowListImage(imagesAtScale(2));
    return platform;
}

// A complete stream frame of the given size.
inline platform::SampleBufferRef completeSample(std::int64_t width = 8, std::int64_t height = 8) {
    return platform::makeSample(scripted::ScriptedPixelBuffer::make(width, height),
                                platform::FrameStatus::complete);
}

template <class Call>
GrabFailure grabFailureOf(Call&& call) {
    try {
        call();
    } catch (const GrabFailure& failure) {
        return failure;
    }
    return GrabFailure::other("no GrabFailure thrown");
}

}  // namespace kelm::test
