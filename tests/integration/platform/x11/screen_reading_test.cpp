// Windows read from the screen itself before they are redirected: only windows that show whole
// there are, and their image is the one their own pixmaps give.

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/x11/compose/whole_on_screen.h"
#include "platform/x11/compose/window_composer.h"
#include "platform/x11/connection/connection.h"
#include "platform/x11/windows/window_list.h"
#include "x11_fixture.h"
#include "x_client.h"

namespace kelm::x11test {
namespace {

using platform::x11::Connection;
using platform::x11::PixelArea;
using platform::x11::PixelView;
using platform::x11::TopLevel;
using platform::x11::WindowComposer;

class ScreenReadingTest : public X11Test {
  protected:
    void connect() {
        connection_ = Connection::open(server_->display());
        ASSERT_TRUE(connection_);
        composer_ = std::make_unique<WindowComposer>(connection_);
    }

    // The windows of a process as listed now, bottom to top.
    std::vector<TopLevel> listed(pid_t pid) {
        std::vector<TopLevel> found;
        for (const TopLevel& window : platform::x11::listWindows(*connection_, true)) {
            if (window.pid == static_cast<platform::ProcessId>(pid)) {
                found.push_back(window);
            }
        }
        std::reverse(found.begin(), found.end());
        return found;
    }

    bool wholeOnScreen(const std::vector<TopLevel>& windows) {
        platform::x11::ServerHold grab(*connection_);
        return platform::x11::showWhole(*connection_, pointers(windows));
    }

    // The composed area's bytes, row after row; nothing when no image was made.
    std::optional<std::vector<std::uint8_t>> composedIfMade(const PixelArea& area,
                                                            const std::vector<TopLevel>& windows) {
        const std::int64_t stride = platform::x11::rowBytes(connection_->format(), area.width);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stride * area.height));
        const bool made =
            composer_->compose(area, pointers(windows), WindowComposer::kBandBytes,
                               [&](const PixelView& band, std::int64_t firstRow) {
                                   std::memcpy(bytes.data() + firstRow * stride, band.data,
                                               static_cast<std::size_t>(band.stride * band.height));
                               });
        return made ? std::optional(std::move(bytes)) : std::nullopt;
    }
    std::vector<std::uint8_t> composed(const PixelArea& area,
                                       const std::vector<TopLevel>& windows) {
        auto bytes = composedIfMade(area, windows);
        EXPECT_TRUE(bytes);
        return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
    }

    static std::vector<const TopLevel*> pointers(const std::vector<TopLevel>& windows) {
        std::vector<const TopLevel*> all;
        for (const TopLevel& window : windows) {
            all.push_back(&window);
        }
        return all;
    }

    std::shared_ptr<Connection> connection_;
    std::unique_ptr<WindowComposer> composer_;
};

sample::Rgb pixelOf(const std::vector<std::uint8_t>& bytes, int width, int x, int y) {
    return bgraAt(bytes.data(), 4 * width, x, y);
}

// Before the windows are redirected their image is read from the screen, after it from their
// pixmaps: both show exactly the same pixels, of the whole screen and of a region with odd
// edges.
TEST_F(ScreenReadingTest, WindowsThatShowWholeReadFromTheScreenGiveTheImageOfTheirPixmaps) {
    struct Case {
        const char* name;
        bool framed;
        bool region;
    };
    for (const Case& c :
         {Case{"bare", false, false}, Case{"framed", true, false}, Case{"region", false, true}}) {
        SCOPED_TRACE(c.name);
        startServer();
        auto viewer = startViewer({40, 30, 1000, 700}, {150, 120, 640, 400});
        std::unique_ptr<XClient> manager;
        if (c.framed) {
            manager = std::make_unique<XClient>(server_->display());
            manager->frameWindow(viewer->mainWindow(), 60, 40, 24, 0x336699);
            viewer->locate();
        }
        // Another window of the same application over the main one (beside the composition):
        // drawn over it anyway.
        viewer->openSmall({880, 600, 200, 150});
        connect();
        const auto windows = listed(viewer->pid());
        ASSERT_EQ(windows.size(), 2u);
        EXPECT_TRUE(wholeOnScreen(windows));

        const PixelArea area =
            c.region ? PixelArea{177, 141, 733, 517} : PixelArea{0, 0, 1280, 800};
        ASSERT_FALSE(connection_->redirected());
        const auto fromScreen = composed(area, windows);
        EXPECT_FALSE(connection_->redirected());
        composer_->redirect();
        const auto fromPixmaps = composed(area, windows);
        EXPECT_TRUE(fromScreen == fromPixmaps);

        // And it is the viewer's picture, not an empty one.
        const Area composition = viewer->compositionOnScreen();
        const Area inArea{composition.x - area.x, composition.y - area.y, composition.width,
                          composition.height};
        EXPECT_EQ(patternMismatches(
                      [&](int x, int y) { return pixelOf(fromScreen, area.width, x, y); }, inArea),
                  0);
        viewer.reset();
        manager.reset();
        server_.reset();
    }
}

// Anything that may show something else where the window is on the screen is read from the
// window's own pixmap, redirected first, and shows the window's whole picture.
TEST_F(ScreenReadingTest, WindowsThatDoNotShowWholeAreReadFromTheirPixmaps) {
    enum class Kind { coveredByAnother, coveredByItsOwnUnlisted, offTheScreen, translucent };
    struct Case {
        const char* name;
        Kind kind;
    };
    for (const Case& c :
         {Case{"covered by another application", Kind::coveredByAnother},
          Case{"covered by a window of its own left out", Kind::coveredByItsOwnUnlisted},
          Case{"partly off the screen", Kind::offTheScreen}, Case{"32-bit", Kind::translucent}}) {
        SCOPED_TRACE(c.name);
        startServer();
        const Area window =
            c.kind == Kind::offTheScreen ? Area{700, 300, 800, 600} : Area{0, 0, 1000, 700};
        auto viewer = std::make_unique<SampleViewer>(
            server_->display(), window, Area{100, 100, 480, 320}, c.kind == Kind::translucent);
        std::unique_ptr<SampleViewer> other;
        if (c.kind == Kind::coveredByAnother) {
            other = startViewer({300, 200, 500, 400}, {10, 10, 100, 100});
        }
        if (c.kind == Kind::coveredByItsOwnUnlisted) {
            viewer->openPalette({300, 200, 120, 200});
        }
        connect();
        auto windows = listed(viewer->pid());
        if (c.kind == Kind::coveredByItsOwnUnlisted) {
            // Only the main window is drawn: the palette over it is left out.
            std::erase_if(windows, [&](const TopLevel& w) { return w.id != viewer->mainWindow(); });
        }
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_FALSE(wholeOnScreen(windows));

        const PixelArea area{0, 0, 1280, 800};
        const auto image = composed(area, windows);
        EXPECT_TRUE(connection_->redirected());
        if (c.kind != Kind::translucent) {
            // The composition, covered parts included; beyond the screen's edge nothing is
            // asked of it.
            const Area composition = viewer->compositionOnScreen();
            auto pixel = [&](int x, int y) {
                if (x >= area.width || y >= area.height) {
                    return sample::patternPixel(x - composition.x, y - composition.y,
                                                composition.width, composition.height);
                }
                return pixelOf(image, area.width, x, y);
            };
            EXPECT_EQ(patternMismatches(pixel, composition), 0);
        }
        other.reset();
        viewer.reset();
        server_.reset();
    }
}

// A window covered when it is redirected holds there what covered it until its client draws it
// again: a client that does not (it answers its exposures never) has no image made of it, one
// that has drawn it has. Whether the redirection came with the image that needed it or on its
// own after an image read from the screen.
TEST_F(ScreenReadingTest, APartCoveredWhenRedirectedIsReadOnlyOnceItsClientHasDrawnIt) {
    for (const bool redirectedByTheImage : {true, false}) {
        SCOPED_TRACE(redirectedByTheImage ? "redirected for the image" : "redirected after one");
        startServer();
        const Area composition{100, 100, 480, 320};
        auto viewer = std::make_unique<SampleViewer>(
            server_->display(), Area{0, 0, 1000, 700}, composition, false,
            std::vector<std::string>{"--repaint-after", "never"});
        connect();
        const PixelArea area{0, 0, 1280, 800};
        if (!redirectedByTheImage) {
            composed(area, listed(viewer->pid()));  // read from the screen
            EXPECT_FALSE(connection_->redirected());
        }
        // Another application's window over the middle of the composition.
        auto other = startViewer({200, 180, 300, 200}, {10, 10, 100, 100});
        const auto windows = listed(viewer->pid());
        if (!redirectedByTheImage) {
            composer_->redirect();
        }
        EXPECT_FALSE(composedIfMade(area, windows));
        EXPECT_TRUE(connection_->redirected());

        viewer->moveComposition(composition);  // draws the whole window again
        const auto image = composedIfMade(area, windows);
        ASSERT_TRUE(image);
        EXPECT_EQ(patternMismatches([&](int x, int y) { return pixelOf(*image, area.width, x, y); },
                                    composition),
                  0);
        other.reset();
        viewer.reset();
        server_.reset();
    }
}

}  // namespace
}  // namespace kelm::x11test
