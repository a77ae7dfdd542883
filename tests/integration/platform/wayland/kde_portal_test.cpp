// The real helper on a headless KDE Plasma desktop that does not grant it KWin's own interfaces
// (a helper run from a path no installed .desktop file names): it falls back to the desktop
// portal, whose KDE picker the test answers with KDE's fake input.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <tuple>

#include "jpeg_decode.h"
#include "kde_desktop.h"
#include "kde_picker.h"
#include "platform/wayland/portal_window_source.h"
#include "platform/wayland/wayland_stream.h"
#include "portal_helper_test.h"
#include "reply_checks.h"
#include "wayland_host.h"

namespace kelm {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using waylandtest::KdeDesktop;
using waylandtest::KdePicker;
using waylandtest::WaylandHost;
using x11test::Area;

using test::patternDifference;
using test::rectOf;
using waylandtest::eventually;
using waylandtest::modeOf;

// One desktop for the program, and the picker's driver on it; a helper and a state folder of
// its own for each test.
class KdePortal : public waylandtest::PortalHelperTest<KdePortal, KdeDesktop> {
  protected:
    static void SetUpTestSuite() {
        startDesktop([] {
            KdeDesktop::Options options;
            options.inputPrograms = {std::filesystem::canonical("/proc/self/exe").string()};
            options.portal = true;
            auto desktop = std::make_unique<KdeDesktop>(options);
            picker_ = std::make_unique<KdePicker>(desktop->runtimeDir(), desktop->waylandDisplay());
            return desktop;
        });
    }
    static void TearDownTestSuite() {
        picker_.reset();
        PortalHelperTest::TearDownTestSuite();
    }

    // "request" with the picker answered as `answer` says.
    Json requestWithPicker(KdePicker::Answer answer) {
        const Json request = send({{"op", "request"}});
        EXPECT_TRUE(picker_->answer(answer)) << "the picker did not come or close\n"
                                             << desktop_->logs();
        return receive(request);
    }

    static std::unique_ptr<WaylandHost> host(Area composition) {
        WaylandHost::Options options;
        options.width = 900;
        options.height = 600;
        options.composition = composition;
        return std::make_unique<WaylandHost>(desktop_->environment(), options);
    }

    static inline std::unique_ptr<KdePicker> picker_;
};

TEST_F(KdePortal, RequestStoresTheChosenWindowAndGrabsRestoreIt) {
    Area composition{120, 90, 480, 270};
    const auto shown = host(composition);

    // KWin refuses this helper its own interfaces; the portal has no grant yet.
    const Json before = ask({{"op", "status"}});
    EXPECT_EQ(before.at("permission"), false) << before.dump();
    EXPECT_EQ(grab(shown->pid(), composition).at("reason"), "permission");

    const Json granted = requestWithPicker(KdePicker::Answer::share);
    ASSERT_EQ(granted.at("permission"), true) << granted.dump() << desktop_->logs();
    EXPECT_EQ(modeOf(grantFile().parent_path()), 0700u);
    EXPECT_EQ(modeOf(grantFile()), 0600u);
    EXPECT_EQ(ask({{"op", "status"}}).at("permission"), true);
    // Asked again with a grant stored, "request" shows nothing and answers at once.
    EXPECT_EQ(ask({{"op", "request"}}).at("permission"), true);

    // The grant restores without a dialog: the window alone, the rect relative to it.
    const Json once = grab(shown->pid(), composition);
    ASSERT_EQ(once.at("ok"), true) << once.dump() << desktop_->logs();
    EXPECT_EQ(once.at("rect"), rectOf(composition));
    EXPECT_EQ(once.at("scale"), 1.0);
    EXPECT_LT(patternDifference(once), 4.0);

    // The grant outlives the helper; a warm stream through it brings the host's change.
    startHelper();
    EXPECT_EQ(ask({{"op", "status"}}).at("permission"), true);
    const Json warm = ask({{"op", "warm"}, {"pid", shown->pid()}, {"seconds", 30}});
    ASSERT_EQ(warm.at("ok"), true) << warm.dump() << desktop_->logs();
    composition = {300, 200, 480, 270};
    shown->moveComposition(composition);
    Json moved;
    eventually(20ms, [&] {
        moved = grab(shown->pid(), composition);
        return moved.value("source", "") == "stream" &&
               moved.value("rect", Json()) == Json(rectOf(composition));
    });
    ASSERT_EQ(moved.at("ok"), true) << moved.dump();
    EXPECT_EQ(moved.at("source"), "stream");
    EXPECT_EQ(moved.at("rect"), rectOf(composition));
    EXPECT_LT(patternDifference(moved), 4.0);
    EXPECT_EQ(ask({{"op", "stop"}}).at("streaming"), false);

    // The dump holds the window alone; a composition that is not there is not found.
    const auto dump = state_ / "frame.jpg";
    const Json dumped = grab(shown->pid(), composition, {{"dumpPath", dump.string()}});
    ASSERT_EQ(dumped.at("ok"), true) << dumped.dump();
    std::ifstream file(dump, std::ios::binary);
    const auto frame =
        test::decodeJpeg(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(file)), {}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 900);
    EXPECT_EQ(frame->height, 600);
    EXPECT_EQ(grab(shown->pid(), {0, 0, 470, 270}).at("reason"), "not-found");
}

// KDE's portal never says the window's size; the one measured at the grant goes stale when the
// window is resized. Resized in proportion (which looks like a change of scale) or not, the
// window is grabbed at its new size, at the scale its frames come in.
TEST_F(KdePortal, AWindowResizedAfterTheGrantIsGrabbedAtItsNewSize) {
    WaylandHost::Options options;
    options.width = 600;
    options.height = 400;
    options.composition = {60, 40, 480, 270};
    const auto shown = std::make_unique<WaylandHost>(desktop_->environment(), options);
    ASSERT_EQ(requestWithPicker(KdePicker::Answer::share).at("permission"), true)
        << desktop_->logs();

    for (const auto& [width, height, composition] :
         {std::tuple{900, 600, Area{300, 200, 480, 270}},
          std::tuple{1100, 650, Area{500, 300, 480, 270}}}) {
        shown->resize(width, height);
        shown->moveComposition(composition);
        Json reply;
        eventually(50ms, [&] {
            reply = grab(shown->pid(), composition);
            return reply.value("rect", Json()) == Json(rectOf(composition));
        });
        ASSERT_EQ(reply.at("ok"), true) << width << "x" << height << " " << reply.dump();
        EXPECT_EQ(reply.at("rect"), rectOf(composition)) << width << "x" << height;
        EXPECT_EQ(reply.at("scale"), 1.0) << width << "x" << height;
        EXPECT_LT(patternDifference(reply), 4.0) << width << "x" << height;
    }
}

// The portal closes the session when the shared window goes (its Closed signal); the helper's
// stream ends with it.
TEST_F(KdePortal, TheStreamEndsWhenTheSharedWindowGoes) {
    auto shown = host({120, 90, 480, 270});
    ASSERT_EQ(requestWithPicker(KdePicker::Answer::share).at("permission"), true)
        << desktop_->logs();
    const Json warm = ask({{"op", "warm"}, {"pid", shown->pid()}, {"seconds", 60}});
    ASSERT_EQ(warm.at("ok"), true) << warm.dump() << desktop_->logs();
    ASSERT_EQ(ask({{"op", "status"}}).at("streaming"), true);

    shown->exit();
    EXPECT_TRUE(eventually(20ms, [&] {
        return ask({{"op", "status"}}).at("streaming") == false;
    })) << desktop_->logs();
}

// The same, seen from the portal source itself: it measured the chosen window from its stream,
// which KDE's portal gives no size, and the portal's Closed signal is its closed notice.
TEST_F(KdePortal, TheSourceMeasuresTheChosenWindowAndHearsTheSessionClose) {
    for (const std::string& entry : desktop_->environment()) {
        if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", entry.substr(entry.find('=') + 1).c_str(), 1);
        }
    }
    auto shown = host({120, 90, 480, 270});
    platform::wayland::PortalWindowSource source(
        platform::wayland::portal::GrantStore(state_ / "source"), {},
        platform::wayland::firstFrameSize);
    auto granted = std::async(std::launch::async, [&] { return source.request(); });
    ASSERT_TRUE(picker_->answer(KdePicker::Answer::share)) << desktop_->logs();
    ASSERT_TRUE(granted.get());
    const auto windows = source.windows();
    ASSERT_TRUE(windows && windows->size() == 1u);
    EXPECT_EQ(windows->front().pid, std::nullopt);  // a person chose it, not a process
    EXPECT_EQ(windows->front().width, 900);
    EXPECT_EQ(windows->front().height, 600);

    std::promise<void> closed;
    const auto stream = source.open(windows->front().id, [&] { closed.set_value(); });
    EXPECT_GE(stream->pipewireFd(), 0);
    EXPECT_NE(stream->nodeId(), 0u);
    shown->exit();
    EXPECT_EQ(closed.get_future().wait_for(20s), std::future_status::ready);
}

TEST_F(KdePortal, ADeclinedPickerIsNoPermission) {
    const auto shown = host({120, 90, 480, 270});
    const Json declined = requestWithPicker(KdePicker::Answer::cancel);
    EXPECT_EQ(declined.at("ok"), true) << declined.dump();
    EXPECT_EQ(declined.at("permission"), false) << declined.dump();
    EXPECT_FALSE(std::filesystem::exists(grantFile()));
    EXPECT_EQ(ask({{"op", "status"}}).at("permission"), false);
}

// KDE's portal remembers the chosen window by KWin's id for it: once that window is gone, a new
// window of the same program is not the one granted.
TEST_F(KdePortal, AGrantThatNoLongerRestoresAnswersPermissionAndIsForgotten) {
    const Area composition{120, 90, 480, 270};
    auto shown = host(composition);
    ASSERT_EQ(requestWithPicker(KdePicker::Answer::share).at("permission"), true)
        << desktop_->logs();
    ASSERT_TRUE(std::filesystem::exists(grantFile()));
    shown->exit();
    shown = host(composition);

    const Json refused = grab(shown->pid(), composition);
    EXPECT_EQ(refused.at("ok"), false) << refused.dump();
    EXPECT_EQ(refused.at("reason"), "permission") << refused.dump();
    EXPECT_FALSE(std::filesystem::exists(grantFile()));
    EXPECT_EQ(ask({{"op", "status"}}).at("permission"), false);
    // Forgotten: the next grab asks the portal nothing and answers the same.
    EXPECT_EQ(grab(shown->pid(), composition).at("reason"), "permission");
}

}  // namespace
}  // namespace kelm
