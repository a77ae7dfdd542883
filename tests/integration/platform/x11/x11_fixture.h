#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/x11_platform.h"
#include "sample_viewer.h"
#include "test_pattern.h"
#include "xvfb_server.h"

namespace kelm::x11test {

// A private X server, the real backend on it, and helpers to look at what comes back.
class X11Test : public ::testing::Test {
  protected:
    void startServer(const XvfbOptions& options = {},
                     const std::vector<std::string>& extraArguments = {}) {
        server_ = std::make_unique<XvfbServer>(options, extraArguments);
        platform_ = platform::makeX11Platform(server_->display());
    }
    std::unique_ptr<SampleViewer> startViewer(Area window, Area composition) {
        return std::make_unique<SampleViewer>(server_->display(), window, composition);
    }

    // The windows of one process in the on-screen list, front to back.
    std::vector<platform::WindowInfo> windowsOf(pid_t pid) {
        std::vector<platform::WindowInfo> found;
        const std::vector<platform::WindowInfo> all = onScreen();
        for (const auto& w : all) {
            if (w.ownerPID == pid) {
                found.push_back(w);
            }
        }
        return found;
    }
    // The on-screen list, empty when there is none.
    std::vector<platform::WindowInfo> onScreen() {
        auto list = platform_->onScreenWindowList();
        EXPECT_TRUE(list.has_value());
        return list ? std::move(*list) : std::vector<platform::WindowInfo>{};
    }
    std::vector<platform::WindowId> idsOf(pid_t pid) {
        std::vector<platform::WindowId> ids;
        for (const auto& w : windowsOf(pid)) {
            ids.push_back(w.windowNumber.value());
        }
        return ids;
    }

    std::unique_ptr<XvfbServer> server_;
    platform::PlatformRef platform_;
};

inline platform::PointRect rectangle(const Area& a) {
    return {static_cast<double>(a.x), static_cast<double>(a.y), static_cast<double>(a.width),
            static_cast<double>(a.height)};
}

// The colour of a BGRA pixel.
inline sample::Rgb bgraAt(const std::uint8_t* base, std::int64_t stride, std::int64_t x,
                          std::int64_t y) {
    const std::uint8_t* p = base + y * stride + 4 * x;
    return {p[2], p[1], p[0]};
}

inline sample::Rgb imagePixel(const platform::Image& image, std::int64_t x, std::int64_t y) {
    return bgraAt(image.bytes->data(), image.bytesPerRow, x, y);
}

// Counts the pixels of the composition (at `at`, in the image's coordinates) that differ from
// the test pattern.
template <class PixelAt>
std::int64_t patternMismatches(const PixelAt& pixelAt, const Area& at) {
    std::int64_t wrong = 0;
    for (int y = 0; y < at.height; ++y) {
        for (int x = 0; x < at.width; ++x) {
            if (!(pixelAt(at.x + x, at.y + y) == sample::patternPixel(x, y, at.width, at.height))) {
                ++wrong;
            }
        }
    }
    return wrong;
}

}  // namespace kelm::x11test
