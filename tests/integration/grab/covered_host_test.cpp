// The first grab of a fresh helper whose host is partly covered by another application's window
// over the composition: the windows are redirected for that grab, and what was covered holds
// whatever the server put there until the host draws it again. A host that answers its
// exposures late (as GL clients do) or never must not have those pixels answered as its own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "base64_decode.h"
#include "child_process.h"
#include "jpeg_decode.h"
#include "pattern_check.h"
#include "sample_viewer.h"
#include "xvfb_server.h"

namespace kelm {
namespace {

using Json = nlohmann::json;
using x11test::Area;

constexpr Area kWindow{0, 0, 1200, 760};
constexpr Area kComposition{100, 80, 640, 360};
// Another application's window over the middle of the composition.
constexpr Area kCover{300, 150, 300, 200};

// The host (drawing its exposures `repaintAfter` late: milliseconds, or "never"), the window
// over it and a fresh helper.
struct CoveredDesktop {
    explicit CoveredDesktop(const std::string& repaintAfter)
        : viewer(xvfb.display(), kWindow, kComposition, false, {"--repaint-after", repaintAfter}) {}

    Json grab() {
        const Json request = {
            {"id", ++lastId}, {"op", "grab"}, {"pid", viewer.pid()}, {"sizes", {{640, 360}}}};
        EXPECT_TRUE(helper.write(request.dump() + "\n"));
        const auto line = helper.readLine(std::chrono::seconds(30));
        EXPECT_TRUE(line) << "no reply to " << request.dump();
        return line ? Json::parse(*line) : Json();
    }

    x11test::XvfbServer xvfb{{.width = 1280, .height = 800, .depth = 24, .monitors = {}}};
    x11test::SampleViewer viewer;
    x11test::SampleViewer cover{xvfb.display(), kCover, {10, 10, 100, 100}};
    test::ChildProcess helper{KELM_VIEWER_GRAB, {}, {"DISPLAY=" + xvfb.display()}};
    int lastId = 0;
};

// How far the reply's image is from the host's own drawing of the composition.
double differenceFromTheHost(const Json& reply) {
    const auto image = test::decodeJpeg(test::fromBase64(reply.at("data")));
    if (!image || image->width != kComposition.width || image->height != kComposition.height) {
        return 255;
    }
    return test::patternDifference(*image, 0, 0, image->width, image->height);
}

// However late the host draws, the first grab answers its drawing or does not call the
// composition found. (On a machine of few cores, run it many times over.)
TEST(CoveredHost, TheFirstGrabAnswersTheHostsDrawingOrNothingFound) {
    CoveredDesktop desktop("120");
    const Json first = desktop.grab();
    ::testing::Test::RecordProperty("outcome", first.value("source", first.value("reason", "")));
    if (first.at("ok") == true) {
        EXPECT_EQ(first.at("source"), "windows");
        EXPECT_EQ(first.at("rect"), Json({100, 80, 640, 360}));
        EXPECT_LT(differenceFromTheHost(first), 4.0);
    } else {
        EXPECT_TRUE(std::set<std::string>({"no-frame", "not-found"}).count(first.at("reason")))
            << first.dump();
    }
}

// A host that never draws what was covered has no picture of the composition to answer until
// it draws again; then it has.
TEST(CoveredHost, AHostThatNeverDrawsTheCoveredPartIsNotFoundUntilItDoes) {
    CoveredDesktop desktop("never");
    const Json first = desktop.grab();
    EXPECT_EQ(first.at("ok"), false)
        << first.value("source", "") << " " << differenceFromTheHost(first);
    EXPECT_EQ(first.value("reason", ""), "no-frame");

    desktop.viewer.moveComposition(kComposition);  // draws the whole window again
    const Json drawn = desktop.grab();
    ASSERT_EQ(drawn.at("ok"), true) << drawn.dump();
    EXPECT_EQ(drawn.at("rect"), Json({100, 80, 640, 360}));
    EXPECT_LT(differenceFromTheHost(drawn), 4.0);
}

// With a stream warmed before the first grab, the stream redirects the windows: neither its
// frames nor the window server's image answer what the host has not drawn.
TEST(CoveredHost, AWarmStreamDoesNotAnswerWhatTheHostHasNotDrawn) {
    CoveredDesktop desktop("never");
    const Json warm = {{"id", "warm"}, {"op", "warm"}, {"pid", desktop.viewer.pid()}};
    ASSERT_TRUE(desktop.helper.write(warm.dump() + "\n"));
    const auto warmed = desktop.helper.readLine(std::chrono::seconds(30));
    ASSERT_TRUE(warmed);
    ASSERT_EQ(Json::parse(*warmed).at("ok"), true) << *warmed;
    for (int i = 0; i < 3; ++i) {
        const Json grabbed = desktop.grab();
        EXPECT_EQ(grabbed.at("ok"), false)
            << grabbed.value("source", "") << " " << differenceFromTheHost(grabbed);
    }

    desktop.viewer.moveComposition(kComposition);  // draws the whole window again
    const Json drawn = desktop.grab();
    ASSERT_EQ(drawn.at("ok"), true) << drawn.dump();
    EXPECT_EQ(drawn.at("rect"), Json({100, 80, 640, 360}));
    EXPECT_LT(differenceFromTheHost(drawn), 4.0);
}

}  // namespace
}  // namespace kelm
