// The real helper over its protocol on real desktops: a compositing manager with 32-bit frames,
// a Wayland compositor's Xwayland, and two managers with override-redirect frames, with the
// viewer in an ordinary and in an ARGB window.
// Where the composition is on screen is read from the server, never assumed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base64_decode.h"
#include "child_process.h"
#include "desktop.h"
#include "jpeg_decode.h"
#include "pattern_check.h"
#include "sample_viewer.h"

namespace kelm {
namespace {

using Json = nlohmann::json;
using x11test::Area;
using x11test::DesktopCase;

class DesktopGrab : public ::testing::TestWithParam<DesktopCase> {
  protected:
    Json ask(Json request) {
        request["id"] = ++lastId_;
        EXPECT_TRUE(helper_.write(request.dump() + "\n"));
        const auto line = helper_.readLine(std::chrono::seconds(30));
        EXPECT_TRUE(line) << "no reply to " << request.dump();
        return line ? Json::parse(*line) : Json();
    }

    Json grab(Json fields = Json::object()) {
        const Area size = viewer_.composition();
        Json request = {
            {"op", "grab"}, {"pid", viewer_.pid()}, {"sizes", {{size.width, size.height}}}};
        request.update(fields);
        return ask(request);
    }

    // The reply's rectangle is the composition where the server shows it, and its image the
    // pattern.
    void expectComposition(const Json& reply) {
        const Area at = viewer_.compositionOnScreen();
        EXPECT_EQ(reply.at("rect"), (std::vector<int>{at.x, at.y, at.width, at.height}));
        const auto image = test::decodeJpeg(test::fromBase64(reply.at("data")));
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, at.width);
        ASSERT_EQ(image->height, at.height);
        EXPECT_LT(test::patternDifference(*image, 0, 0, at.width, at.height), 4.0);
    }

    std::filesystem::path dumpPath() const {
        return std::filesystem::temp_directory_path() /
               ("kelm-desktop-" + std::to_string(::getpid()) + ".jpg");
    }

    x11test::Desktop desktop_{GetParam().kind};
    x11test::SampleViewer viewer_{
        desktop_.display(), {0, 0, 1100, 700}, {100, 80, 640, 360}, GetParam().argb};
    test::ChildProcess helper_{KELM_VIEWER_GRAB, {}, {"DISPLAY=" + desktop_.display()}};
    int lastId_ = 0;
};

TEST_P(DesktopGrab, FindsTheCompositionThenChecksItsRegionThenFollowsAMove) {
    // The second grab checks the placement the first found, so both see the window in one place.
    const auto [first, second] = x11test::whileStill(viewer_, [&] {
        Json found = grab();
        return std::pair(std::move(found), grab());
    });
    ASSERT_EQ(first.at("ok"), true) << first.dump();
    expectComposition(first);
    ASSERT_EQ(second.at("ok"), true) << second.dump();
    EXPECT_EQ(second.at("source"), "region");
    expectComposition(second);

    // Found anew: the first turn searches; a second one (after the manager moved the window)
    // may check the placement the first found there.
    const Json third = x11test::whileStill(viewer_, [&] {
        viewer_.moveComposition({300, 220, 640, 360});
        return grab();
    });
    ASSERT_EQ(third.at("ok"), true) << third.dump();
    expectComposition(third);
}

TEST_P(DesktopGrab, ADumpHoldsTheWholeDisplayWithTheComposition) {
    const Json reply = x11test::whileStill(viewer_, [&] {
        return grab({{"dumpPath", dumpPath().string()}});
    });
    ASSERT_EQ(reply.at("ok"), true) << reply.dump();
    expectComposition(reply);
    std::ifstream file(dumpPath(), std::ios::binary);
    const auto frame =
        test::decodeJpeg({std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
    std::filesystem::remove(dumpPath());
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, 1280);
    ASSERT_EQ(frame->height, 800);
    const Area at = viewer_.compositionOnScreen();
    EXPECT_LT(test::patternDifference(*frame, at.x, at.y, at.width, at.height), 4.0);
}

TEST_P(DesktopGrab, AWarmStreamFeedsGrabs) {
    const Json warm = ask({{"op", "warm"}, {"pid", viewer_.pid()}, {"seconds", 30}});
    ASSERT_EQ(warm.at("ok"), true) << warm.dump();
    // Grabs come from the window server until the stream's first frame is in; a dump keeps
    // each on the full path, where that frame is taken. The bound is for a loaded machine.
    const Json streamed = x11test::whileStill(viewer_, [&] {
        Json reply = grab({{"dumpPath", dumpPath().string()}});
        for (int i = 0; i < 200 && reply.value("source", "") != "stream"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reply = grab({{"dumpPath", dumpPath().string()}});
        }
        return reply;
    });
    std::filesystem::remove(dumpPath());
    ASSERT_EQ(streamed.at("ok"), true) << streamed.dump();
    EXPECT_EQ(streamed.at("source"), "stream");
    expectComposition(streamed);
    EXPECT_EQ(ask({{"op", "stop"}}).at("streaming"), false);
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopGrab, ::testing::ValuesIn(x11test::kDesktopCases),
                         [](const auto& test) { return x11test::desktopCaseName(test.param); });

}  // namespace
}  // namespace kelm
