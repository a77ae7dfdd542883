// The real helper while its X server dies, stops or is held by another client under a burst of
// grabs: every request gets exactly one reply, none of them a refused permission (a server
// that stopped answering is a time limit, one that went away a platform error), "status" is
// answered at once meanwhile, and a server that goes on is used again.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "child_process.h"
#include "sample_viewer.h"
#include "x_client.h"
#include "xvfb_server.h"

namespace kelm {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Far beyond what a lost server may cost a request (about two stall limits); only a request
// that is never answered fails it.
constexpr auto kBound = std::chrono::seconds(60);
constexpr int kBurst = 30;

// Every reason but "permission": nothing here refuses the capture.
const std::set<std::string> kReasons = {"not-found", "timeout", "error", "not-running", "no-frame"};
const Json kCaptureTimedOut = {
    {"ok", false}, {"reason", "timeout"}, {"detail", "The screen capture did not answer in time."}};
const Json kStreamTimedOut = {
    {"ok", false}, {"reason", "timeout"}, {"detail", "The screen stream did not answer in time."}};
const std::string kWentAway = "The X display went away";

// The reply without its id.
Json withoutId(Json reply) {
    reply.erase("id");
    return reply;
}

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

    Json ask(const Json& request, std::chrono::milliseconds bound = kBound) {
        EXPECT_TRUE(desktop_->helper.write(request.dump() + "\n"));
        const auto line = desktop_->helper.readLine(bound);
        EXPECT_TRUE(line) << "no reply to " << request.dump();
        return line ? Json::parse(*line) : Json();
    }

    // "status" at once, whatever the server does: its reply within a second, a bound that is
    // the behaviour itself and that a helper waiting on a silent server would pass by far.
    Json promptStatus(const std::string& id) {
        const auto start = Clock::now();
        const Json reply = ask({{"id", id}, {"op", "status"}}, std::chrono::seconds(5));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "status " << id;
        return reply;
    }

    Json warm(const std::string& id) const {
        return {{"id", id}, {"op", "warm"}, {"pid", desktop_->viewer.pid()}, {"seconds", 5}};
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
    promptStatus("gone");
    // The display's number is free now and may already be another test's server's: the viewer
    // is on neither. Where no server took it, the display went away.
    for (const Json& request : {grab(kBurst + 2), warm("warm")}) {
        const Json reply = ask(request);
        EXPECT_EQ(reply.at("ok"), false);
        EXPECT_EQ(kReasons.count(reply.at("reason")), 1u) << reply.dump();
        if (reply.at("reason") == "error") {
            EXPECT_EQ(reply.at("detail"), kWentAway);
        }
    }
}

TEST_F(ServerLossEndToEnd, EveryGrabOfABurstIsAnsweredOnceWhenTheServerStopsThenItIsUsedAgain) {
    burstWhile(SIGSTOP);
    // The helper reached the display, which refused nothing: captures run out of time.
    EXPECT_EQ(promptStatus("frozen"),
              Json({{"id", "frozen"}, {"ok", true}, {"permission", true}, {"streaming", false}}));
    EXPECT_EQ(withoutId(ask(grab(kBurst + 2))), kCaptureTimedOut);
    EXPECT_EQ(withoutId(ask(warm("warm"))), kStreamTimedOut);
    promptStatus("still frozen");

    // Right after it goes on, a handshake begun while it stood still may not have ended yet.
    desktop_->xvfb.signal(SIGCONT);
    Json again = ask(grab(kBurst + 3));
    for (int id = kBurst + 4; again.at("ok") != true && id < kBurst + 100; ++id) {
        EXPECT_EQ(withoutId(again), kCaptureTimedOut);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        again = ask(grab(id));
    }
    EXPECT_EQ(again.at("ok"), true) << again.dump();
    EXPECT_EQ(again.at("rect"), Json({100, 80, 640, 360}));
}

// Another client holds the whole server for 25 s, longer than the helper waits for a server
// that runs: grabs meanwhile run out of time, as a screenshot does once the server has been
// silent for its time limit, long before the helper would give up on the server; or, once it
// lets go, succeed.
TEST_F(ServerLossEndToEnd, AServerHeldByAnotherClientIsATimeLimitAndStatusAnswersMeanwhile) {
    constexpr auto kHeld = std::chrono::seconds(25);
    x11test::XClient holder(desktop_->xvfb.display());
    holder.grabServer();
    const auto letGo = Clock::now() + kHeld;
    std::string grabs;
    for (int id = 1; id <= 5; ++id) {
        grabs += grab(id).dump() + "\n";
    }
    ASSERT_TRUE(desktop_->helper.write(grabs));
    const auto asked = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(promptStatus("held"),
              Json({{"id", "held"}, {"ok", true}, {"permission", true}, {"streaming", false}}));

    int timedOut = 0;
    std::set<int> answered;
    while (answered.size() < 5) {
        const auto line = desktop_->helper.readLine(kBound);
        ASSERT_TRUE(line) << answered.size() << " of 5 grabs answered";
        const Json reply = Json::parse(*line);
        ASSERT_TRUE(answered.insert(reply.at("id").get<int>()).second) << *line;
        if (reply.at("ok") == false) {
            EXPECT_EQ(withoutId(reply), kCaptureTimedOut);
            // A few times the 1.5 s limit, far from the 20 s after which the helper takes a
            // silent server for hung.
            EXPECT_LT(Clock::now() - asked, std::chrono::seconds(10)) << *line;
            ++timedOut;
        }
    }
    if (Clock::now() < letGo - std::chrono::seconds(1)) {
        // Once the helper has given up on the connection, too.
        EXPECT_EQ(promptStatus("given up").at("permission"), true);
        EXPECT_EQ(withoutId(ask(grab(6))), kCaptureTimedOut);
    }
    if (Clock::now() < letGo) {
        std::this_thread::sleep_until(letGo);
    }
    holder.ungrabServer();

    Json again = ask(grab(7));
    for (int id = 8; again.at("ok") != true && id < 100; ++id) {
        EXPECT_EQ(withoutId(again), kCaptureTimedOut);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        again = ask(grab(id));
    }
    EXPECT_EQ(again.at("ok"), true) << again.dump();
    EXPECT_EQ(again.at("rect"), Json({100, 80, 640, 360}));
    RecordProperty("grabsTimedOut", timedOut);  // the rest were answered once it let go
}

}  // namespace
}  // namespace kelm
