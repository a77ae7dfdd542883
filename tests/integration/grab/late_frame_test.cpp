// A host that its window manager maps in a frame it sizes a moment later, as KWin does under
// Xwayland for 10-15 ms: until then the frame holds one pixel of the host. A grab in between
// gives the frame a while, and answers what shows once the frame holds the host whole, or what
// shows of it (not the composition) when the frame stays small.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "child_process.h"
#include "reply_checks.h"
#include "sample_viewer.h"
#include "x_client.h"
#include "xvfb_server.h"

namespace kelm {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using x11test::Area;
using x11test::XClient;

constexpr Area kWindow{0, 0, 1200, 760};
constexpr Area kComposition{100, 80, 640, 360};

// The host in a 1x1 frame at the screen's corner, and a helper whose connection is open already,
// so that its grab follows at once.
struct LateFramedHost : ::testing::Test {
    void SetUp() override {
        frame = x.frameWindow(viewer.mainWindow(), 0, 0, 0, 0x404040, XClient::Frame::sizedLater);
        ASSERT_EQ(grab(::getpid()).at("reason"), "not-running");
    }

    Json grab(pid_t pid) {
        const Json request = {
            {"id", ++lastId}, {"op", "grab"}, {"pid", pid}, {"sizes", {{640, 360}}}};
        EXPECT_TRUE(helper.write(request.dump() + "\n"));
        const auto line = helper.readLine(30s);
        EXPECT_TRUE(line) << "no reply to " << request.dump();
        return line ? Json::parse(*line) : Json::object();
    }

    x11test::XvfbServer xvfb{{.width = 1280, .height = 800, .depth = 24, .monitors = {}}};
    x11test::SampleViewer viewer{xvfb.display(), kWindow, kComposition};
    XClient x{xvfb.display()};
    std::uint32_t frame = 0;
    test::ChildProcess helper{KELM_VIEWER_GRAB, {}, {"DISPLAY=" + xvfb.display()}};
    int lastId = 0;
};

TEST_F(LateFramedHost, AGrabWhileTheFrameIsSizedAnswersTheHostOnceItShowsWhole) {
    std::thread manager([&] {
        std::this_thread::sleep_for(60ms);
        x.resizeWindow(frame, kWindow.width, kWindow.height);
    });
    const Json reply = grab(viewer.pid());
    manager.join();
    ASSERT_EQ(reply.at("ok"), true) << reply.dump();
    EXPECT_EQ(reply.at("rect"), test::rectOf(kComposition));
    EXPECT_LT(test::patternDifference(reply), 4.0);
}

TEST_F(LateFramedHost, AFrameThatStaysSmallShowsNoComposition) {
    const Json reply = grab(viewer.pid());
    EXPECT_EQ(reply.at("ok"), false);
    EXPECT_EQ(reply.value("reason", ""), "not-found") << reply.dump();

    x.resizeWindow(frame, kWindow.width, kWindow.height);
    const Json shown = grab(viewer.pid());
    ASSERT_EQ(shown.at("ok"), true) << shown.dump();
    EXPECT_EQ(shown.at("rect"), test::rectOf(kComposition));
}

}  // namespace
}  // namespace kelm
