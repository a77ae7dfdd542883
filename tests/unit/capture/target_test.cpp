/*
 * Checks how resolveTarget turns a platform's lists of applications, windows and displays into a
 * capture target. The fixture holds a scripted platform with two side-by-side displays. A test
 * hands it content, asks for the target of a process, and then looks at the chosen display, scale
 * and pixel size, or at the GrabFailure thrown instead. Settings on the platform last until they
 * are replaced, so within a test the order of the set calls matters.
 */
#include "capture/target.h"

#include <gtest/gtest.h>

#include "capture_fixtures.h"

namespace kelm::test {
namespace {

using platform::ShareableContent;
using platform::ShareableDisplay;

// The displays meet at x = 1440 and both have scale 2880 / 1440 = 2, so a window's x position
// alone tells which display should be picked.
class ResolveTarget : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_.setDisplayMode(1, platform::DisplayMode{1440, 2880});
        platform_.setDisplayMode(2, platform::DisplayMode{1440, 2880});
    }

    // Replaces whatever content was scripted before, so a test that scripts an error or a delay
    // must call resolveTarget itself.
    CaptureTarget resolve(ShareableContent content, ProcessId pid = kPid) {
        platform_.setShareableContent(std::move(content));
        return resolveTarget(platform_, pid);
    }

    GrabFailure failureFor(ShareableContent content, ProcessId pid = kPid) {
        return grabFailureOf([&] { resolve(std::move(content), pid); });
    }

    const ShareableDisplay left_ = display(1, {0, 0, 1440, 900});
    const ShareableDisplay right_ = display(2, {1440, 0, 1440, 900});
    scripted::ScriptedPlatform platform_;
};

TEST_F(ResolveTarget, MainWindowMustBeWiderThan200Points) {
    // 200 points wide is too narrow whatever its height; 201 is enough, however flat.
    EXPECT_EQ(failureFor({{app(kPid)}, {window(kPid, {1500, 0, 200, 800})}, {left_, right_}}),
              GrabFailure::notRunning());
    // The window lies on the second display listed, so this result cannot come from falling back
    // to the first.
    const CaptureTarget target =
        resolve({{app(kPid)}, {window(kPid, {1500, 0, 201, 1})}, {left_, right_}});
    EXPECT_EQ(target.filter.display, right_);
}

TEST_F(ResolveTarget, LargestNormalWindowDecidesAndTiesGoToTheEarlier) {
    // Both candidates cover 120000 square points, and the first one listed wins. The palette and
    // the other process's window are far larger and lie on the left, so counting either would
    // change the answer.
    const CaptureTarget tie = resolve({{app(kPid)},
                                       {window(kPid, {1500, 0, 400, 300}),  // right display
                                        window(kPid, {0, 0, 300, 400}),     // same area
                                        window(kPid, {0, 0, 900, 800}, 3),  // palette layer
                                        window(kPid + 1, {0, 0, 1400, 900})},
                                       {left_, right_}});
    EXPECT_EQ(tie.filter.display, right_);

    // 401 x 300 is 120300 against 120000: one more point of width beats the earlier place in the
    // list.
    const CaptureTarget larger =
        resolve({{app(kPid)},
                 {window(kPid, {1500, 0, 400, 300}), window(kPid, {0, 0, 401, 300})},
                 {left_, right_}});
    EXPECT_EQ(larger.filter.display, left_);
}

TEST_F(ResolveTarget, StraddlingWindowTakesTheDisplayWithMoreOfItAndTiesGoToTheEarlier) {
    // The window spans x 1000 to 1600, which puts 440 points on the left display and 160 on the
    // right.
    EXPECT_EQ(
        resolve({{app(kPid)}, {window(kPid, {1000, 0, 600, 400})}, {left_, right_}}).filter.display,
        left_);
    // Here it spans 1300 to 1900: 140 points on the left, 460 on the right.
    EXPECT_EQ(
        resolve({{app(kPid)}, {window(kPid, {1300, 0, 600, 400})}, {left_, right_}}).filter.display,
        right_);
    // From 1140 to 1740 each display gets 300 points. The right one is listed first, so the order
    // of the content decides, not the id or the position.
    EXPECT_EQ(
        resolve({{app(kPid)}, {window(kPid, {1140, 0, 600, 400})}, {right_, left_}}).filter.display,
        right_);
    // Off every display: no overlap anywhere, so the first display.
    EXPECT_EQ(
        resolve({{app(kPid)}, {window(kPid, {9000, 0, 600, 400})}, {right_, left_}}).filter.display,
        right_);
}

TEST_F(ResolveTarget, ScaleAndPixelSizeComeFromTheDisplayMode) {
    platform_.setDisplayMode(5, platform::DisplayMode{1512, 3024});
    // The scale is 3024 / 1512 = 2. The mode gives widths only, so the pixel height comes from the
    // display's own height: 982 x 2 = 1964.
    const CaptureTarget target =
        resolve({{app(kPid)}, {window(kPid, {0, 0, 800, 600})}, {display(5, {0, 0, 1512, 982})}});
    EXPECT_EQ(target.scale, 2.0);
    EXPECT_EQ(target.width, 3024);
    EXPECT_EQ(target.height, 1964);
    EXPECT_EQ(target.filter.includedApplications, std::vector{app(kPid)});
    EXPECT_TRUE(target.filter.exceptedWindows.empty());
}

TEST_F(ResolveTarget, UnreadableModeMeansScaleTwo) {
    platform_.setDisplayMode(6, platform::DisplayMode{0, 1920});  // a width of 0 is unreadable
    for (DisplayId id : {DisplayId{6}, DisplayId{9}}) {           // 9 has no mode at all
        // Dividing by the mode's width of 0 would give no usable scale, so 2 stands in and 1920
        // points become 3840 pixels.
        const CaptureTarget target = resolve(
            {{app(kPid)}, {window(kPid, {0, 0, 800, 600})}, {display(id, {0, 0, 1920, 1080})}});
        EXPECT_EQ(target.scale, 2.0);
        EXPECT_EQ(target.width, 3840);
    }
    platform_.setDisplayMode(7, platform::DisplayMode{1280, 1920});
    // 1920 / 1280 is 1.5. The odd sizes make truncation visible: 721 x 1.5 = 1081.5 becomes 1081,
    // where rounding would give 1082.
    const CaptureTarget fractional =
        resolve({{app(kPid)}, {window(kPid, {0, 0, 800, 600})}, {display(7, {0, 0, 1281, 721})}});
    EXPECT_EQ(fractional.scale, 1.5);
    EXPECT_EQ(fractional.width, 1921);  // 1921.5 truncated
    EXPECT_EQ(fractional.height, 1081);
}

TEST_F(ResolveTarget, Failures) {
    // Enough for success together with the application and a display, so each case below fails for
    // the one thing it lacks.
    const auto usable = window(kPid, {0, 0, 800, 600});
    EXPECT_EQ(failureFor({{}, {usable}, {left_}}), GrabFailure::notRunning()) << "no application";
    EXPECT_EQ(failureFor({{app(kPid)}, {window(kPid, {0, 0, 800, 600}, 1)}, {left_}}),
              GrabFailure::notRunning())
        << "only a window of another layer";
    EXPECT_EQ(failureFor({{app(kPid)}, {usable}, {}}), GrabFailure::notRunning()) << "no display";

    platform_.setShareableContent(
        platform::PlatformError(platform::kStreamErrorDomain, platform::kUserDeclined, "declined"));
    EXPECT_EQ(grabFailureOf([&] { resolveTarget(platform_, kPid); }), GrabFailure::permission());

    // The call below also replaces the scripted error with good content, so this failure comes
    // from the permission alone.
    platform_.setPermission(false, false);
    EXPECT_EQ(failureFor({{app(kPid)}, {usable}, {left_}}), GrabFailure::permission());
}

// A service that was there and stopped answering, or went away, has refused nothing: the
// failure says so, whether the preflight or the content query found it out.
TEST_F(ResolveTarget, AServiceThatStoppedAnsweringOrWentAwayIsNoRefusal) {
    const ShareableContent usable{{app(kPid)}, {window(kPid, {0, 0, 800, 600})}, {left_}};
    const platform::PlatformError silent(platform::kPlatformErrorDomain, platform::kNotAnswering,
                                         "silent");
    const platform::PlatformError gone("kelm.test", 6, "The display went away");
    for (const bool preflight : {false, true}) {
        SCOPED_TRACE(preflight ? "the content query fails" : "the preflight fails");
        platform_.setPermission(preflight, preflight);
        // Just one of the two steps fails in each pass: either permission is withheld and the
        // content is good, or permission is given and the query returns an error.
        platform_.setShareableContent(preflight ? platform::Result<ShareableContent>(gone)
                                                : usable);
        // The same silence is reported under the label the caller passed, or as the screen capture
        // when none was given.
        platform_.setServiceLost(silent);
        EXPECT_EQ(grabFailureOf([&] { resolveTarget(platform_, kPid, kScreenStreamLabel); }),
                  GrabFailure::timeout("The screen stream"));
        EXPECT_EQ(grabFailureOf([&] { resolveTarget(platform_, kPid); }),
                  GrabFailure::timeout("The screen capture"));
        // A loss other than silence reaches the caller as the platform's own error, domain and
        // description intact, not as a GrabFailure.
        platform_.setServiceLost(gone);
        try {
            resolveTarget(platform_, kPid);
            ADD_FAILURE() << "resolved";
        } catch (const platform::PlatformError& error) {
            EXPECT_EQ(error.domain(), "kelm.test");
            EXPECT_EQ(error.description(), "The display went away");
        }
        // With no loss recorded, the very same failing step counts as a refusal again.
        platform_.setServiceLost(std::nullopt);
        EXPECT_EQ(grabFailureOf([&] { resolveTarget(platform_, kPid); }),
                  GrabFailure::permission());
    }
}

TEST_F(ResolveTarget, ContentArrivingFromAnotherThreadLater) {
    // The answer comes 30 ms after the query, so resolveTarget has to wait for it instead of
    // reading a result at once.
    platform_.setShareableContent(
        ShareableContent{{app(kPid)}, {window(kPid, {0, 0, 800, 600})}, {left_}},
        scripted::Timing::after(std::chrono::milliseconds(30)));
    EXPECT_EQ(resolveTarget(platform_, kPid).filter.display, left_);
}

}  // namespace
}  // namespace kelm::test
