// The real helper on a headless GNOME desktop through the desktop portal: a person (the test,
// through mutter's remote input) picks the host's window once, and grabs restore that grant.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "base64_decode.h"
#include "child_process.h"
#include "gnome_desktop.h"
#include "jpeg_decode.h"
#include "platform/wayland/portal_window_source.h"
#include "portal_helper_test.h"
#include "reply_checks.h"
#include "shared_desktop.h"
#include "wayland_host.h"

namespace kelm {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using waylandtest::GnomeDesktop;
using waylandtest::WaylandHost;
using x11test::Area;

using test::patternDifference;
using test::rectOf;
using waylandtest::eventually;
using waylandtest::modeOf;

// One desktop for the program; for each test a helper of its own with a state folder of its
// own, so that each test starts with no grant.
class GnomePortal : public waylandtest::PortalHelperTest<GnomePortal, GnomeDesktop> {
  protected:
    static void SetUpTestSuite() {
        startDesktop([] { return std::make_unique<GnomeDesktop>(); });
    }

    // "request" with the picker answered as `answer` does.
    Json requestWithPicker(
        GnomeDesktop::PickerAnswer answer, const std::function<void()>& whileShown = [] {}) {
        const Json request = send({{"op", "request"}});
        EXPECT_TRUE(desktop_->answerPicker(answer, whileShown))
            << "the picker did not come or answer; the screen is in "
            << GnomeDesktop::pickerFailurePicture() << "\n"
            << desktop_->logs();
        return receive(request);
    }

    static std::unique_ptr<WaylandHost> host(Area composition, const std::string& title) {
        WaylandHost::Options options;
        options.width = 900;
        options.height = 600;
        options.composition = composition;
        options.title = title;
        return std::make_unique<WaylandHost>(desktop_->environment(), options);
    }
};

TEST_F(GnomePortal, RequestStoresTheChosenWindowAndGrabsRestoreIt) {
    Area composition{120, 90, 480, 270};
    const auto shown = host(composition, "Kelm Host Granted");

    // Nothing stored yet: no permission, and asking for it showed nothing.
    const Json before = ask({{"op", "status"}});
    EXPECT_EQ(before.at("permission"), false) << before.dump();
    EXPECT_EQ(grab(shown->pid(), composition).at("reason"), "permission");

    const Json granted = requestWithPicker(GnomeDesktop::PickerAnswer::share);
    ASSERT_EQ(granted.at("permission"), true) << granted.dump() << desktop_->logs();
    EXPECT_EQ(modeOf(grantFile().parent_path()), 0700u);
    EXPECT_EQ(modeOf(grantFile()), 0600u);
    EXPECT_EQ(ask({{"op", "status"}}).at("permission"), true);
    // Asked again with a grant stored, "request" shows nothing and answers at once.
    EXPECT_EQ(ask({{"op", "request"}}).at("permission"), true);

    // A one-shot grab: the rect is relative to the window, the image the host's pattern.
    const Json once = grab(shown->pid(), composition);
    ASSERT_EQ(once.at("ok"), true) << once.dump() << desktop_->logs();
    EXPECT_EQ(once.at("rect"), rectOf(composition));
    EXPECT_EQ(once.at("scale"), 1.0);
    EXPECT_LT(patternDifference(once), 4.0);

    // The grant outlives the helper: a new one restores it without asking.
    startHelper();
    EXPECT_EQ(ask({{"op", "status"}}).at("permission"), true);
    const Json warm = ask({{"op", "warm"}, {"pid", shown->pid()}, {"seconds", 30}});
    ASSERT_EQ(warm.at("ok"), true) << warm.dump() << desktop_->logs();
    Json streamed;
    eventually(50ms, [&] {
        streamed = grab(shown->pid(), composition);
        return streamed.value("source", "") == "stream";
    });
    ASSERT_EQ(streamed.at("source"), "stream") << streamed.dump();
    EXPECT_EQ(streamed.at("rect"), rectOf(composition));

    // The stream brings the host's change.
    composition = {300, 200, 480, 270};
    shown->moveComposition(composition);
    Json moved;
    eventually(20ms, [&] {
        moved = grab(shown->pid(), composition);
        return moved.value("rect", Json()) == Json(rectOf(composition));
    });
    ASSERT_EQ(moved.at("ok"), true) << moved.dump();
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
    const Json missed = grab(shown->pid(), {0, 0, 470, 270});
    EXPECT_EQ(missed.at("reason"), "not-found") << missed.dump();

    // A process that is gone is not running, whatever is granted.
    pid_t gone = 0;
    {
        test::ChildProcess ended("/bin/true", {}, {});
        gone = ended.pid();
        ended.wait();
    }
    EXPECT_EQ(grab(gone, composition).at("reason"), "not-running");
}

// The portal closes the session when the shared window goes; the helper's stream ends with it.
TEST_F(GnomePortal, TheStreamEndsWhenThePortalClosesTheSession) {
    const Area composition{120, 90, 480, 270};
    auto shown = host(composition, "Kelm Host Closing");
    ASSERT_EQ(requestWithPicker(GnomeDesktop::PickerAnswer::share).at("permission"), true)
        << desktop_->logs();
    const Json warm = ask({{"op", "warm"}, {"pid", shown->pid()}, {"seconds", 60}});
    ASSERT_EQ(warm.at("ok"), true) << warm.dump();
    ASSERT_EQ(ask({{"op", "status"}}).at("streaming"), true);

    shown->exit();
    EXPECT_TRUE(eventually(20ms, [&] { return ask({{"op", "status"}}).at("streaming") == false; }));
}

// The same, seen from the portal source itself: its closed notice comes.
TEST_F(GnomePortal, TheSourcesClosedNoticeComesWhenThePortalClosesTheSession) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop_->busAddress().c_str(), 1);
    auto shown = host({120, 90, 480, 270}, "Kelm Host Source");
    platform::wayland::PortalWindowSource source(
        platform::wayland::portal::GrantStore(state_ / "source"), {});
    auto granted = std::async(std::launch::async, [&] { return source.request(); });
    ASSERT_TRUE(desktop_->answerPicker(GnomeDesktop::PickerAnswer::share)) << desktop_->logs();
    ASSERT_TRUE(granted.get());
    const auto windows = source.windows();
    ASSERT_TRUE(windows && windows->size() == 1u);
    EXPECT_EQ(windows->front().pid, std::nullopt);  // a person chose it, not a process

    std::promise<void> closed;
    const auto stream = source.open(windows->front().id, [&] { closed.set_value(); });
    EXPECT_GE(stream->pipewireFd(), 0);
    EXPECT_NE(stream->nodeId(), 0u);
    shown->exit();
    EXPECT_EQ(closed.get_future().wait_for(20s), std::future_status::ready);
}

// A one-shot grab's session is kept a short while for the next grabs of the window: they bring
// its changes, and nothing shows it as a stream. (The granted window stands for any running
// process asked about: the test's own here.) That a kept stream whose window went answers
// nothing is shown in WaylandPlatformTest: here the grab after it would restore a grant for a
// window that is gone, whose dialog GNOME 43's portal is slow to recover from.
TEST_F(GnomePortal, OneShotGrabsShareASessionThatAWarmStreamReplaces) {
    Area composition{120, 90, 480, 270};
    auto shown = host(composition, "Kelm Host Kept");
    ASSERT_EQ(requestWithPicker(GnomeDesktop::PickerAnswer::share).at("permission"), true)
        << desktop_->logs();
    const Json first = grab(::getpid(), composition);
    ASSERT_EQ(first.at("ok"), true) << first.dump() << desktop_->logs();
    EXPECT_EQ(first.at("source"), "screenshot");
    EXPECT_EQ(first.at("rect"), rectOf(composition));
    EXPECT_EQ(ask({{"op", "status"}}).at("streaming"), false);

    composition = {300, 200, 480, 270};
    shown->moveComposition(composition);
    Json moved;
    eventually(20ms, [&] {
        moved = grab(::getpid(), composition);
        return moved.value("rect", Json()) == Json(rectOf(composition));
    });
    ASSERT_EQ(moved.at("rect"), rectOf(composition)) << moved.dump();
    EXPECT_EQ(moved.at("source"), "screenshot");
    EXPECT_LT(patternDifference(moved), 4.0);
    EXPECT_EQ(ask({{"op", "status"}}).at("streaming"), false);

    // Asked to warm, the helper lets go of the kept session: one stream of the window at a time.
    const Json warm = ask({{"op", "warm"}, {"pid", ::getpid()}, {"seconds", 30}});
    ASSERT_EQ(warm.at("ok"), true) << warm.dump();
    Json streamed;
    eventually(50ms, [&] {
        streamed = grab(::getpid(), composition);
        return streamed.value("source", "") == "stream";
    });
    EXPECT_EQ(streamed.at("source"), "stream") << streamed.dump();
    EXPECT_EQ(streamed.at("rect"), rectOf(composition));
}

TEST_F(GnomePortal, ADeclinedPickerIsNoPermission) {
    const auto shown = host({120, 90, 480, 270}, "Kelm Host Declined");
    // While the person looks at the picker, the helper goes on answering.
    const Json declined = requestWithPicker(GnomeDesktop::PickerAnswer::cancel, [&] {
        const Json status = ask({{"op", "status"}});
        EXPECT_EQ(status.at("permission"), false) << status.dump();
        EXPECT_EQ(grab(shown->pid(), {120, 90, 480, 270}).at("reason"), "permission");
    });
    EXPECT_EQ(declined.at("ok"), true) << declined.dump();
    EXPECT_EQ(declined.at("permission"), false) << declined.dump();
    EXPECT_FALSE(std::filesystem::exists(grantFile()));
    EXPECT_EQ(ask({{"op", "status"}}).at("permission"), false);
}

// GNOME remembers a window by its application and title: a window whose title changed (another
// document) is not the one granted, and the portal would ask again.
TEST_F(GnomePortal, AGrantThatNoLongerRestoresAnswersPermissionAndIsForgotten) {
    const Area composition{120, 90, 480, 270};
    auto shown = host(composition, "Kelm Host First Document");
    ASSERT_EQ(requestWithPicker(GnomeDesktop::PickerAnswer::share).at("permission"), true)
        << desktop_->logs();
    ASSERT_TRUE(std::filesystem::exists(grantFile()));
    shown->exit();
    shown = host(composition, "Kelm Host Second Document");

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
