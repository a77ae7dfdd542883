// Displays, modes and the permission answer of the X11 backend.
#include <optional>
#include <utility>

#include "x11_fixture.h"
#include "x_client.h"

namespace kelm::x11test {
namespace {

using platform::PointRect;

// Each test starts the X server it needs, or names a display that has none, and then checks the
// backend's answers against that known layout. The platform is queried only after the server is
// up, because displays and bounds come from it.
class DisplaysTest : public X11Test {};

TEST_F(DisplaysTest, TwoMonitorsGiveTwoDisplaysWithTheirBounds) {
    startServer(
        {.width = 2560, .height = 1024, .monitors = {{0, 0, 1280, 1024}, {1280, 0, 1280, 720}}});
    std::optional<platform::ShareableContent> content;
    // The result is read right after the call, so the callback must have run before it returns;
    // otherwise `content` stays empty and the assertion below fails. An error result would make
    // `std::get` throw.
    platform_->getShareableContent(
        true, true, [&](auto r) { content = std::get<platform::ShareableContent>(std::move(r)); });
    ASSERT_TRUE(content);
    ASSERT_EQ(content->displays.size(), 2u);
    const auto& first = content->displays[0];
    const auto& second = content->displays[1];
    EXPECT_EQ(first.frame, (PointRect{0, 0, 1280, 1024}));
    EXPECT_EQ(second.frame, (PointRect{1280, 0, 1280, 720}));
    EXPECT_EQ(second.width, 1280);
    EXPECT_EQ(second.height, 720);
    EXPECT_NE(first.displayID, second.displayID);

    EXPECT_EQ(platform_->displayBounds(second.displayID), second.frame);
    EXPECT_EQ(platform_->displayMode(second.displayID), (platform::DisplayMode{1280, 1280}));
    // The rectangle spans x 1200 to 1400, so 80 columns lie on the first monitor and 120 on the
    // second.
    EXPECT_EQ(platform_->displaysWithRect({1200, 100, 200, 100}, 16),
              (std::vector<platform::DisplayId>{first.displayID, second.displayID}));
    // With room for one, the first display in list order is given, although the second holds more
    // of the rectangle.
    EXPECT_EQ(platform_->displaysWithRect({1200, 100, 200, 100}, 1),
              (std::vector<platform::DisplayId>{first.displayID}));
    // An empty list is still an answer: a missing value would not compare equal to it.
    EXPECT_EQ(platform_->displaysWithRect({2000, 800, 100, 100}, 16),
              std::vector<platform::DisplayId>{});  // below the shorter monitor
    // The sum plus one differs from both ids, so it names no display: the mode is then missing,
    // the bounds an empty rectangle.
    EXPECT_FALSE(platform_->displayMode(first.displayID + second.displayID + 1));
    EXPECT_EQ(platform_->displayBounds(first.displayID + second.displayID + 1), PointRect{});
}

// The questions about displays that follow a listing are answered from the monitors it read:
// monitors described later are seen from the next listing on.
TEST_F(DisplaysTest, DisplayQuestionsFollowTheMonitorsOfTheLatestListing) {
    startServer({.width = 2560, .height = 1024, .depth = 24, .monitors = {}});
    const PointRect right{1300, 100, 100, 100};
    // The one display meeting `rect`, its bounds and its mode's width.
    const auto meeting = [&](const PointRect& rect) -> std::optional<std::pair<PointRect, int>> {
        const auto displays = platform_->displaysWithRect(rect, 16);
        const auto mode = displays && displays->size() == 1
                              ? platform_->displayMode(displays->front())
                              : std::nullopt;
        if (!mode) {
            return std::nullopt;
        }
        return std::pair{platform_->displayBounds(displays->front()),
                         static_cast<int>(mode->pixelWidth)};
    };
    ASSERT_TRUE(platform_->onScreenWindowList());
    EXPECT_EQ(meeting(right), std::pair(PointRect{0, 0, 2560, 1024}, 2560));

    XClient(server_->display()).setMonitors({{0, 0, 1280, 1024}, {1280, 0, 1024, 600}});
    ASSERT_TRUE(platform_->onScreenWindowList());
    EXPECT_EQ(meeting(right), std::pair(PointRect{1280, 0, 1024, 600}, 1024));
    EXPECT_EQ(platform_->displaysWithRect({2400, 100, 100, 100}, 16),
              std::vector<platform::DisplayId>{});  // right of both monitors
}

// With no monitors described, the whole screen counts as the one display.
TEST_F(DisplaysTest, AScreenWithoutDescribedMonitorsIsOneDisplay) {
    startServer({.width = 1024, .height = 768, .depth = 24, .monitors = {}});
    EXPECT_TRUE(platform_->preflightScreenCaptureAccess());
    EXPECT_TRUE(platform_->requestScreenCaptureAccess());
    const auto displays = platform_->displaysWithRect({0, 0, 10, 10}, 16);
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 1u);
    EXPECT_EQ(platform_->displayBounds(displays->at(0)), (PointRect{0, 0, 1024, 768}));
}

TEST_F(DisplaysTest, AnUnreachableDisplayAnswersNoPermissionAndAnError) {
    // Private servers take the lowest free display numbers; this one is never among them.
    const auto unreachable = platform::makeX11Platform(":32000");
    EXPECT_FALSE(unreachable->preflightScreenCaptureAccess());
    EXPECT_FALSE(unreachable->requestScreenCaptureAccess());
    EXPECT_FALSE(unreachable->onScreenWindowList());
    EXPECT_FALSE(unreachable->displaysWithRect({0, 0, 10, 10}, 16));
    EXPECT_FALSE(unreachable->displayMode(1));
    EXPECT_FALSE(unreachable->windowListImageFunction()({0, 0, 400, 300}, {1}, 8));
    std::optional<platform::PlatformError> error;
    unreachable->getShareableContent(true, true, [&](auto r) {
        // A failed assertion here leaves only the lambda; `error` then stays empty, which the
        // check after the call catches.
        ASSERT_TRUE(std::holds_alternative<platform::PlatformError>(r));
        error = std::get<platform::PlatformError>(std::move(r));
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), platform::kX11ErrorDomain);
}

TEST_F(DisplaysTest, ADisplayThatGoesAwayGivesNothingInsteadOfACrash) {
    startServer();
    auto viewer = startViewer({0, 0, 400, 300}, {50, 50, 100, 100});
    ASSERT_TRUE(platform_->preflightScreenCaptureAccess());
    const pid_t host = viewer->pid();
    viewer.reset();
    server_->stop();
    // The connection is known to be gone without a request, so even the first call connects
    // again, and another test's server may have taken the display number at once: nothing, or
    // that server's windows, never the old ones.
    if (const auto list = platform_->onScreenWindowList()) {
        for (const platform::WindowInfo& window : *list) {
            EXPECT_NE(window.ownerPID, host);
        }
    }
}

}  // namespace
}  // namespace kelm::x11test
