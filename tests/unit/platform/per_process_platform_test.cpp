// The platform made of two: each process goes to the platform that has its windows.
#include "platform/per_process_platform.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "capture/access.h"
#include "capture/target.h"
#include "capture/window_server_frame.h"
#include "capture_fixtures.h"
#include "scripted_platform.h"

namespace kelm {
namespace {

using namespace kelm::platform;

constexpr ProcessId kXPid = 100;       // has a window on the first platform
constexpr ProcessId kNativePid = 200;  // has a window on the second only
constexpr ProcessId kBothPid = 300;    // has windows on both: the first serves it

constexpr DisplayId kXDisplay = 7;
// The second platform's display and window ids in these fixtures have the top bit set and the
// first's are small numbers, so ids stay distinct when the contents are merged.
constexpr DisplayId kNativeDisplay = 0x80000005u;

ShareableContent firstContent() {
    const RunningApplication x{kXPid, "x"};
    const RunningApplication both{kBothPid, "both"};
    const ShareableDisplay screen{kXDisplay, {0, 0, 1920, 1080}, 1920, 1080};
    return {{x, both},
            {{11, x, 0, {10, 10, 800, 600}, true}, {12, both, 0, {20, 20, 400, 300}, true}},
            {screen}};
}

// Lists kBothPid again with a window of its own, 0x80000006, which must not show up in the merged
// content. The display starts at x = -393216, far left of the first platform's screen at 0, so a
// rect can lie on one without touching the other.
ShareableContent secondContent() {
    const RunningApplication native{kNativePid, "native"};
    const RunningApplication both{kBothPid, "both"};
    const ShareableDisplay own{kNativeDisplay, {-65536 * 6, 0, 1200, 800}, 1200, 800};
    return {{native, both},
            {{0x80000005u, native, 0, own.frame, true}, {0x80000006u, both, 0, own.frame, true}},
            {own}};
}

// Joins two scripted platforms with different processes and displays into both_. The tests change
// first_ or second_ afterwards and watch the effect through both_, and the call counters of each
// show which one was asked.
class PerProcessPlatformTest : public ::testing::Test {
  protected:
    PerProcessPlatformTest() {
        first_->setShareableContent(firstContent());
        second_->setShareableContent(secondContent());
        first_->setDisplays({{kXDisplay, {0, 0, 1920, 1080}}});
        second_->setDisplays({{kNativeDisplay, {-65536 * 6, 0, 1200, 800}}});
        // The second number over the first gives the scale the tests expect: 1920/1920 is 1 here,
        // 2400/1200 is 2 for the native display.
        first_->setDisplayMode(kXDisplay, DisplayMode{1920, 1920});
        second_->setDisplayMode(kNativeDisplay, DisplayMode{1200, 2400});
    }

    static ShareableContent contentOf(Platform& platform, std::optional<ProcessId> pid) {
        // Read as soon as the request returns, so this helper relies on the scripted platforms
        // completing before then; the callback refers to this local and must not run later.
        std::optional<Result<ShareableContent>> answer;
        auto complete = [&](Result<ShareableContent> content) { answer = std::move(content); };
        if (pid) {
            platform.getShareableContentOfProcess(*pid, true, true, complete);
        } else {
            platform.getShareableContent(true, true, complete);
        }
        EXPECT_TRUE(answer && std::holds_alternative<ShareableContent>(*answer));
        return answer ? std::get<ShareableContent>(*answer) : ShareableContent{};
    }

    std::shared_ptr<scripted::ScriptedPlatform> first_ =
        std::make_shared<scripted::ScriptedPlatform>();
    std::shared_ptr<scripted::ScriptedPlatform> second_ =
        std::make_shared<scripted::ScriptedPlatform>();
    // Declared after first_ and second_, because members are initialised in order of declaration
    // and this one is built from them.
    PlatformRef both_ = makePerProcessPlatform(first_, second_);
};

TEST_F(PerProcessPlatformTest, EachProcessIsResolvedOnThePlatformThatHasItsWindows) {
    struct Case {
        ProcessId pid;
        DisplayId display;
        double scale;
    };
    // kBothPid has windows on both platforms and must resolve to the first's display at scale 1,
    // not the native one at scale 2.
    for (const Case c : {Case{kXPid, kXDisplay, 1}, Case{kBothPid, kXDisplay, 1},
                         Case{kNativePid, kNativeDisplay, 2}}) {
        SCOPED_TRACE(c.pid);
        const CaptureTarget target = resolveTarget(*both_, c.pid, kScreenCaptureLabel);
        EXPECT_EQ(target.filter.display.displayID, c.display);
        EXPECT_EQ(target.filter.includedApplications.at(0).processID, c.pid);
        EXPECT_EQ(target.scale, c.scale);
    }
    EXPECT_THROW(resolveTarget(*both_, 999, kScreenCaptureLabel), GrabFailure);
}

TEST_F(PerProcessPlatformTest, ThePlainContentHoldsTheSecondsWindowsOfOtherProcessesOnly) {
    const ShareableContent merged = contentOf(*both_, std::nullopt);
    std::vector<WindowId> windows;
    for (const ShareableWindow& window : merged.windows) {
        windows.push_back(window.windowID);
    }
    // 0x80000006 is absent: it belongs to kBothPid, which the first platform already serves.
    EXPECT_EQ(windows, (std::vector<WindowId>{11, 12, 0x80000005u}));
    // x, both and native; the process known to both platforms is counted once.
    EXPECT_EQ(merged.applications.size(), 3u);
    EXPECT_EQ(merged.displays.size(), 2u);
}

TEST_F(PerProcessPlatformTest,
       PermissionWithoutAProcessIsTheSecondsAndACaptureNeedsItsServersContent) {
    // Opposite answers on purpose, so the result shows which platform was asked.
    first_->setPermission(true, true);
    second_->setPermission(false, false);
    EXPECT_FALSE(both_->preflightScreenCaptureAccess());
    EXPECT_FALSE(both_->requestScreenCaptureAccess());
    EXPECT_EQ(second_->requestCalls(), 1);
    // A second window system whose windows cannot be captured at all has nothing to permit.
    second_->setScreenshotService(false);
    EXPECT_TRUE(both_->preflightScreenCaptureAccess());
    // Put back so that the next step fails for want of content, not for want of a way to capture.
    second_->setScreenshotService(true);
    // A second platform that cannot list its windows now answers for its processes alone.
    second_->setShareableContent(PlatformError("test", 1, "no grant"));
    const CaptureTarget x = resolveTarget(*both_, kXPid, kScreenCaptureLabel);
    EXPECT_EQ(x.filter.display.displayID, kXDisplay);
    // Caught by hand because the reason matters as well as the type: a content error from the
    // second platform has to surface as a missing permission.
    try {
        resolveTarget(*both_, kNativePid, kScreenCaptureLabel);
        ADD_FAILURE() << "resolved without the second platform's content";
    } catch (const GrabFailure& failure) {
        EXPECT_EQ(failure.reason(), GrabFailure::permission().reason());
    }
}

TEST_F(PerProcessPlatformTest, StreamsScreenshotsAndDisplayQuestionsGoToTheDisplaysOwner) {
    const auto config = StreamConfiguration{};
    // The filters name no applications or windows, so the display id is what decides where each
    // stream goes.
    both_->createStream({{kXDisplay, {}, 0, 0}, {}, {}}, config, {});
    both_->createStream({{kNativeDisplay, {}, 0, 0}, {}, {}}, config, {});
    EXPECT_EQ(first_->streams().size(), 1u);
    EXPECT_EQ(second_->streams().size(), 1u);
    EXPECT_EQ(second_->lastStream()->filter().display.displayID, kNativeDisplay);

    both_->captureScreenshot({{kNativeDisplay, {}, 0, 0}, {}, {}}, config, [](auto) {});
    EXPECT_EQ(second_->screenshotCalls(), 1);
    EXPECT_EQ(first_->screenshotCalls(), 0);

    EXPECT_EQ(both_->displayMode(kNativeDisplay), (DisplayMode{1200, 2400}));
    EXPECT_EQ(both_->displayBounds(kNativeDisplay), (PointRect{-65536 * 6, 0, 1200, 800}));
    EXPECT_EQ(both_->displayBounds(kXDisplay), (PointRect{0, 0, 1920, 1080}));
    // A small rect at the native display's corner, where the first platform has no screen.
    const auto meeting = both_->displaysWithRect({-65536 * 6, 0, 10, 10}, 16);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(*meeting, std::vector<DisplayId>{kNativeDisplay});
}

// Listing the second's windows can take a compositor's connection and window list: a capture of
// a process the first serves must not wait for it.
TEST_F(PerProcessPlatformTest, AnXProcessIsCapturedWithoutTheSecondsDisplayQuestions) {
    first_->setWindowList(std::vector{test::windowInfo(kXPid, 11, {10, 10, 800, 600})});
    first_->setWindowListImage(test::imagesAtScale(1));
    const CaptureTarget target = resolveTarget(*both_, kXPid, kScreenCaptureLabel);
    EXPECT_EQ(target.filter.display.displayID, kXDisplay);
    const auto frame =
        windowServerFrame(*both_, both_->windowListImageFunction(), kXPid, std::nullopt);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->frame.asBitmap());
    // The frame is as wide as the display, 1920 pixels at scale 1, not the window's 800.
    EXPECT_EQ(frame->frame.asBitmap()->width, 1920);
    EXPECT_EQ(frame->scale, 1);
    both_->displayBounds(kXDisplay);
    both_->displayMode(kXDisplay);
    // Checked last, so the counters cover resolving, the frame and both display questions; a
    // single call to the second platform anywhere above would show.
    EXPECT_EQ(second_->displayQuestionCalls(), 0);
    EXPECT_EQ(second_->shareableContentCalls(), 0);
    EXPECT_EQ(second_->windowListCalls(), 0);
}

TEST_F(PerProcessPlatformTest, TheSecondIsAskedForDisplaysOnlyWhereTheFirstsLeaveARectUncovered) {
    constexpr DisplayId kXRight = 8;
    // The second screen begins at x = 1920, where the first ends, so a rect across the seam is
    // fully covered. It is only 1024 high against 1080, so the two bottoms do not line up.
    first_->setDisplays({{kXDisplay, {0, 0, 1920, 1080}}, {kXRight, {1920, 0, 1280, 1024}}});
    struct Case {
        const char* what;
        PointRect rect;
        std::vector<DisplayId> displays;
        bool secondAsked;
    };
    // "partly off the X screens" spans y 1000 to 1300, below both screens' bottoms, so the second
    // platform is asked even though it adds no display. "reaching a native window" runs from x =
    // -393216 to 10 and so touches a display of each platform.
    const Case cases[] = {
        {"inside one X screen", {10, 10, 100, 100}, {kXDisplay}, false},
        {"across two X screens", {1800, 100, 300, 300}, {kXDisplay, kXRight}, false},
        {"partly off the X screens", {1800, 1000, 300, 300}, {kXDisplay, kXRight}, true},
        {"reaching a native window",
         {-65536 * 6, 0, 65536 * 6 + 10, 10},
         {kXDisplay, kNativeDisplay},
         true},
        {"on a native window", {-65536 * 6, 0, 10, 10}, {kNativeDisplay}, true},
        {"on nothing", {-10000, 0, 10, 10}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter adds up over the cases, so each one compares with the value just before its
        // own call.
        const int asked = second_->displayQuestionCalls();
        const auto displays = both_->displaysWithRect(c.rect, kMaxDisplaysPerRect);
        ASSERT_TRUE(displays);
        // Order counts: the first platform's displays come before the second's.
        EXPECT_EQ(*displays, c.displays);
        EXPECT_EQ(second_->displayQuestionCalls() > asked, c.secondAsked);
    }
    // A first platform that cannot answer leaves the answer to the second.
    first_->failDisplaysWithRect(true);
    EXPECT_EQ(both_->displaysWithRect({-65536 * 6, 0, 10, 10}, kMaxDisplaysPerRect),
              std::vector<DisplayId>{kNativeDisplay});
}

TEST_F(PerProcessPlatformTest, TheWindowListOfAProcessIsItsServersOwn) {
    first_->setWindowList(std::vector<WindowInfo>{{kXPid, 11, PointRect{10, 10, 800, 600}, 0}});
    // No list at all, which differs from an empty one: it must come back as no answer for the
    // native process and leave the X process's list untouched.
    second_->setWindowList(std::nullopt);
    const auto x = both_->onScreenWindowListOfProcess(kXPid);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->size(), 1u);
    EXPECT_FALSE(both_->onScreenWindowListOfProcess(kNativePid));
}

}  // namespace
}  // namespace kelm
