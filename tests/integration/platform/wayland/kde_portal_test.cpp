// The real helper on a headless KDE Plasma desktop that does not grant it KWin's own interfaces
// (a helper run from a path no installed .desktop file names): it falls back to the desktop
// portal, whose KDE picker the test answers with KDE's fake input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "kde_desktop.h"
#include "kde_picker.h"
#include "protocol_schemas.h"
#include "wayland_host.h"

namespace kelm {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using waylandtest::KdeDesktop;
using waylandtest::KdePicker;
using waylandtest::WaylandHost;
using x11test::Area;

mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

// One desktop for the program; for each test a helper of its own with a state folder of its
// own, so that each test starts with no grant.
class KdePortal : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        try {
            KdeDesktop::Options options;
            options.inputPrograms = {std::filesystem::canonical("/proc/self/exe").string()};
            options.portal = true;
            desktop_ = std::make_unique<KdeDesktop>(options);
            picker_ =
                std::make_unique<KdePicker>(desktop_->runtimeDir(), desktop_->waylandDisplay());
        } catch (const std::exception& error) {
            startError_ = error.what();  // with the desktop's logs
        }
    }
    static void TearDownTestSuite() {
        picker_.reset();
        desktop_.reset();
    }

    void SetUp() override {
        if (!desktop_ || !picker_) {
            GTEST_FAIL() << startError_;
        }
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        state_ = std::filesystem::temp_directory_path() /
                 ("kelm-kde-state-" + std::to_string(::getpid()) + "-" + test->name());
        std::filesystem::remove_all(state_);
        environment_ = desktop_->environment();
        environment_.push_back("XDG_STATE_HOME=" + state_.string());
        startHelper();
    }

    void TearDown() override {
        const auto violations = test::schemaViolations(exchanges_);
        for (std::size_t i = 0; i < violations.size(); ++i) {
            EXPECT_EQ(violations[i], "") << exchanges_[i].request.dump();
        }
        helper_.reset();
        std::filesystem::remove_all(state_);
    }

    void startHelper() {
        helper_ = std::make_unique<test::ChildProcess>(KELM_VIEWER_GRAB, std::vector<std::string>{},
                                                       environment_);
    }

    std::filesystem::path grantFile() const {
        return state_ / "kelm-viewer-grab" / "screencast-grant";
    }

    Json send(Json request) {
        request["id"] = ++lastId_;
        EXPECT_TRUE(helper_->write(request.dump() + "\n"));
        return request;
    }
    Json receive(const Json& request) {
        const auto line = helper_->readLine(30s);
        EXPECT_TRUE(line) << "no reply to " << request.dump() << "\n" << desktop_->logs();
        if (!line) {
            return Json::object();
        }
        Json reply = Json::parse(*line);
        exchanges_.push_back({request, reply, true});
        return reply;
    }
    Json ask(Json request) { return receive(send(std::move(request))); }

    // A one-shot grab has 1.5 seconds; a desktop on two busy cores can take longer. What these
    // tests check is not the time, so a grab that ran out of it is asked again (a few times).
    Json grab(pid_t pid, Area size, Json fields = Json::object()) {
        Json request = {{"op", "grab"}, {"pid", pid}, {"sizes", {{size.width, size.height}}}};
        request.update(fields);
        Json reply = ask(request);
        for (int attempt = 0; attempt < 5 && reply.value("reason", "") == "timeout"; ++attempt) {
            reply = ask(request);
        }
        return reply;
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

    static std::unique_ptr<KdeDesktop> desktop_;
    static std::unique_ptr<KdePicker> picker_;
    static std::string startError_;
    std::filesystem::path state_;
    std::vector<std::string> environment_;
    std::unique_ptr<test::ChildProcess> helper_;
    int lastId_ = 0;
    std::vector<test::Exchange> exchanges_;
};

std::unique_ptr<KdeDesktop> KdePortal::desktop_;
std::unique_ptr<KdePicker> KdePortal::picker_;
std::string KdePortal::startError_;

TEST_F(KdePortal, RequestStoresTheChosenWindowAndStatusSaysSo) {
    const Area composition{120, 90, 480, 270};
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

    // The grant outlives the helper: the portal's permission store still has it.
    startHelper();
    EXPECT_EQ(ask({{"op", "status"}}).at("permission"), true);
}

TEST_F(KdePortal, ADeclinedPickerIsNoPermission) {
    const auto shown = host({120, 90, 480, 270});
    const Json declined = requestWithPicker(KdePicker::Answer::cancel);
    EXPECT_EQ(declined.at("ok"), true) << declined.dump();
    EXPECT_EQ(declined.at("permission"), false) << declined.dump();
    EXPECT_FALSE(std::filesystem::exists(grantFile()));
    EXPECT_EQ(ask({{"op", "status"}}).at("permission"), false);
}

}  // namespace
}  // namespace kelm
