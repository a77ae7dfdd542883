// The real helper while its X server dies or stops under a burst of grabs: every request gets
// exactly one reply, later ones the answers of a helper without a server, and a server that
// goes on is used again.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "child_process.h"
#include "sample_viewer.h"
#include "xvfb_server.h"

namespace kelm {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Far beyond what a lost server may cost a request (about two stall limits); only a request
// that is never answered fails it.
constexpr auto kBound = std::chrono::seconds(60);
constexpr int kBurst = 30;

const std::set<std::string> kReasons = {"not-found",  "timeout",     "error",
                                        "permission", "not-running", "no-frame"};

// A private server, the sample viewer on it and the helper, with one grab answered so that a
// placement is remembered and the burst takes both the region and the whole-frame path.
struct Desktop {
    x11test::XvfbServer xvfb{{.width = 1280, .height = 800, .depth = 24, .monitors = {}}};
    x11test::SampleViewer viewer{xvfb.display(), {0, 0, 1200, 760}, {100, 80, 640, 360}};
    test::ChildProcess helper{KELM_VIEWER_GRAB, {}, {"DISPLAY=" + xvfb.display()}};
};

class ServerLossEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override { start(); }

    void start() {
        desktop_.reset();
        desktop_ = std::make_unique<Desktop>();
        ASSERT_EQ(ask(grab(0)).at("ok"), true);
    }

    Json grab(int id) const {
        return {
            {"id", id}, {"op", "grab"}, {"pid", desktop_->viewer.pid()}, {"sizes", {{640, 360}}}};
    }

    Json ask(const Json& request) {
        EXPECT_TRUE(desktop_->helper.write(request.dump() + "\n"));
        const auto line = desktop_->helper.readLine(kBound);
        EXPECT_TRUE(line) << "no reply to " << request.dump();
        return line ? Json::parse(*line) : Json();
    }

    // Grabs 1..kBurst and a status (id kBurst + 1) in one write, and the signal to the server
    // while they run. Every one must be answered once, with a well-formed reply.
    void burstWhile(int signal) {
        std::string burst;
        for (int id = 1; id <= kBurst; ++id) {
            burst += grab(id).dump() + "\n";
        }
        burst += Json({{"id", kBurst + 1}, {"op", "status"}}).dump() + "\n";
        ASSERT_TRUE(desktop_->helper.write(burst));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        desktop_->xvfb.signal(signal);

        std::map<int, Json> replies;
        const auto giveUp = Clock::now() + kBound;
        while (replies.size() < kBurst + 1) {
            const auto line = desktop_->helper.readLine(
                std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()));
            if (!line) {
                break;
            }
            const Json reply = Json::parse(*line);
            const int id = reply.at("id");
            ASSERT_TRUE(replies.emplace(id, reply).second) << "a second reply: " << *line;
        }
        for (int id = 1; id <= kBurst + 1; ++id) {
            ASSERT_EQ(replies.count(id), 1u) << "request " << id << " was never answered";
            const Json& reply = replies[id];
            if (reply.at("ok") == false) {
                EXPECT_EQ(kReasons.count(reply.at("reason")), 1u) << reply.dump();
            }
        }
        // Nothing more is owed: the next line is the answer to the next request.
        EXPECT_EQ(ask({{"id", "after"}, {"op", "status"}}).at("id"), "after");
    }

    std::unique_ptr<Desktop> desktop_;
};

TEST_F(ServerLossEndToEnd, EveryGrabOfABurstIsAnsweredOnceWhenTheServerIsKilled) {
    // Which requests are under way when the server dies varies from run to run: a few rounds.
    for (int round = 0; round < 5; ++round) {
        if (round > 0) {
            start();
        }
        burstWhile(SIGKILL);
    }
    // The display's number is free now and may already be another test's server's: the viewer
    // is on neither.
    EXPECT_EQ(ask(grab(kBurst + 2)).at("ok"), false);
}

TEST_F(ServerLossEndToEnd, EveryGrabOfABurstIsAnsweredOnceWhenTheServerStopsThenItIsUsedAgain) {
    burstWhile(SIGSTOP);
    EXPECT_EQ(ask({{"id", "frozen"}, {"op", "status"}}),
              Json({{"id", "frozen"}, {"ok", true}, {"permission", false}, {"streaming", false}}));
    const Json frozen = ask(grab(kBurst + 2));
    EXPECT_EQ(frozen.at("ok"), false);
    EXPECT_EQ(frozen.at("reason"), "permission");

    // Right after it goes on, a handshake begun while it stood still may not have ended yet.
    desktop_->xvfb.signal(SIGCONT);
    Json again = ask(grab(kBurst + 3));
    for (int id = kBurst + 4; again.at("ok") != true && id < kBurst + 100; ++id) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        again = ask(grab(id));
    }
    EXPECT_EQ(again.at("ok"), true) << again.dump();
    EXPECT_EQ(again.at("rect"), Json({100, 80, 640, 360}));
}

}  // namespace
}  // namespace kelm
