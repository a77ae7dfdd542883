// The real helper on a desktop whose windows it reaches through the desktop portal: the test
// class of such a program, with the desktop shared by its tests and for each test a helper of
// its own with a state folder of its own, so that each test starts with no grant.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "protocol_schemas.h"
#include "sample_viewer.h"
#include "shared_desktop.h"

namespace kelm::waylandtest {

// Asks `step` again, `pause` apart, until it answers true; false once 30 seconds have passed.
// However slow the machine, what these waits wait for comes: the bound only turns a hang into
// a failure.
template <typename Step>
bool eventually(std::chrono::milliseconds pause, Step step) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!step()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
    return true;
}

inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

// `Desktop` has environment() and logs(); KELM_VIEWER_GRAB names the helper.
template <typename Fixture, typename Desktop>
class PortalHelperTest : public SharedDesktopTest<Fixture, Desktop> {
  protected:
    using Json = nlohmann::json;
    using Shared = SharedDesktopTest<Fixture, Desktop>;

    void SetUp() override {
        ASSERT_TRUE(Shared::desktop_) << Shared::startError_;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        state_ = std::filesystem::temp_directory_path() /
                 ("kelm-portal-state-" + std::to_string(::getpid()) + "-" + test->name());
        std::filesystem::remove_all(state_);
        environment_ = Shared::desktop_->environment();
        std::erase_if(environment_, [](const std::string& entry) {
            return entry.starts_with("XDG_STATE_HOME=");
        });
        environment_.push_back("XDG_STATE_HOME=" + state_.string());
        startHelper();
    }

    // Every reply of the run has the form the published schemas give.
    void TearDown() override {
        const auto violations = test::schemaViolations(exchanges_);
        for (std::size_t i = 0; i < violations.size(); ++i) {
            EXPECT_EQ(violations[i], "") << exchanges_[i].request.dump();
        }
        helper_.reset();
        std::filesystem::remove_all(state_);
    }

    // A new helper in place of the test's one, with the same state folder. The old one is
    // ended as a parent ends it, by the end of its input: it closes its desktop sessions then
    // (one a one-shot grab kept among them), before the new one opens its own.
    void startHelper() {
        if (helper_) {
            helper_->closeInput();
            helper_->wait();
        }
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
        const auto line = helper_->readLine(std::chrono::seconds(30));
        EXPECT_TRUE(line) << "no reply to " << request.dump() << "\n" << Shared::desktop_->logs();
        if (!line) {
            return Json::object();
        }
        Json reply = Json::parse(*line);
        exchanges_.push_back({request, reply, true});
        return reply;
    }
    Json ask(Json request) { return receive(send(std::move(request))); }

    // A one-shot grab has 1.5 seconds; desktops on two busy cores can take longer. What these
    // tests check is not the time, so a grab that ran out of it is asked again (a bounded
    // number of times).
    Json grab(pid_t pid, x11test::Area size, Json fields = Json::object()) {
        Json request = {{"op", "grab"}, {"pid", pid}, {"sizes", {{size.width, size.height}}}};
        request.update(fields);
        Json reply = ask(request);
        for (int attempt = 0; attempt < 5 && reply.value("reason", "") == "timeout"; ++attempt) {
            reply = ask(request);
        }
        return reply;
    }

    std::filesystem::path state_;
    std::vector<std::string> environment_;
    std::unique_ptr<test::ChildProcess> helper_;
    int lastId_ = 0;
    std::vector<test::Exchange> exchanges_;
};

}  // namespace kelm::waylandtest
