// Many grabs at once from a host with hundreds of windows: together they cost no more than the
// same grabs asked one after the other, and each is answered as it would be alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "base64_decode.h"
#include "child_process.h"
#include "jpeg_decode.h"
#include "pattern_check.h"
#include "sample_viewer.h"
#include "xvfb_server.h"

namespace kelm {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using x11test::Area;

constexpr int kHostWindows = 300;
constexpr int kBurst = 50;
constexpr int kAlone = 7;  // grabs asked one at a time, for their median
// How far a burst may exceed the same grabs one after the other before it counts as grabs
// standing in each other's way.
constexpr double kLooseness = 4;

class GrabBurst : public ::testing::Test {
  protected:
    void SetUp() override {
        // Small windows of the host beside its composition: every grab lists, locates and
        // composes each of them.
        for (int i = 0; i < kHostWindows - 1; ++i) {
            viewer_.openSmall({800 + (i % 40) * 9, 480 + (i / 40) * 9, 8, 8});
        }
    }

    Json grabRequest(int id) const {
        return {{"id", id}, {"op", "grab"}, {"pid", viewer_.pid()}, {"sizes", {{640, 360}}}};
    }

    // The reply must be the composition where it is, whole.
    static void expectComposition(const Json& reply, Area where) {
        ASSERT_EQ(reply.at("ok"), true) << reply.dump().substr(0, 300);
        EXPECT_EQ(reply.at("rect"), Json({where.x, where.y, where.width, where.height}));
        const auto image = test::decodeJpeg(test::fromBase64(reply.at("data")));
        ASSERT_TRUE(image);
        EXPECT_LT(test::patternDifference(*image, 0, 0, image->width, image->height), 4.0);
    }

    // Milliseconds from writing one grab to reading its reply.
    double grabAlone(int id, Area where) {
        const auto start = Clock::now();
        EXPECT_TRUE(helper_.write(grabRequest(id).dump() + "\n"));
        const auto line = helper_.readLine(std::chrono::seconds(60));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        EXPECT_TRUE(line);
        if (line) {
            expectComposition(Json::parse(*line), where);
        }
        return ms;
    }

    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    // Milliseconds from writing kBurst grabs in one go to reading the last reply; each reply
    // must show the composition where it is.
    double burst(int firstId, Area where) {
        std::string lines;
        for (int id = firstId; id < firstId + kBurst; ++id) {
            lines += grabRequest(id).dump() + "\n";
        }
        const auto start = Clock::now();
        EXPECT_TRUE(helper_.write(lines));
        std::map<int, Json> replies;
        // Far beyond what the burst may cost; only a helper that takes minutes fails here.
        const auto giveUp = start + std::chrono::minutes(3);
        while (replies.size() < kBurst && Clock::now() < giveUp) {
            const auto line = helper_.readLine(
                std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()));
            if (!line) {
                break;
            }
            Json reply = Json::parse(*line);
            const int id = reply.at("id");
            replies[id] = std::move(reply);
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        EXPECT_EQ(replies.size(), std::size_t{kBurst});
        for (const auto& [id, reply] : replies) {
            EXPECT_GE(id, firstId);
            EXPECT_LT(id, firstId + kBurst);
            expectComposition(reply, where);
        }
        return ms;
    }

    static constexpr Area kComposition{100, 80, 640, 360};
    x11test::XvfbServer xvfb_{{.width = 1280, .height = 800, .depth = 24, .monitors = {}}};
    x11test::SampleViewer viewer_{xvfb_.display(), {0, 0, 1200, 760}, kComposition};
    test::ChildProcess helper_{KELM_VIEWER_GRAB, {}, {"DISPLAY=" + xvfb_.display()}};
};

// Each path once: grabs that check the remembered place, and grabs after the composition moved,
// which search the whole frame (the first to come remembers the new place for the others).
TEST_F(GrabBurst, FiftyGrabsAtOnceCostNoMoreThanFiftyGrabsOneAfterTheOther) {
    grabAlone(1, kComposition);  // the place is remembered from here on
    std::vector<double> alone;
    for (int i = 0; i < kAlone; ++i) {
        alone.push_back(grabAlone(10 + i, kComposition));
    }
    // The bound is loose on purpose: grabs that stand in each other's way cost tens of times
    // the grabs alone (35 s for 50 once), while a busy machine moves a burst's own figure by a
    // factor of two or more. The figure itself is the grab benchmark's.
    const double together = burst(100, kComposition);
    EXPECT_LT(together, kLooseness * kBurst * median(alone))
        << "one grab " << median(alone) << " ms, " << kBurst << " at once " << together << " ms";

    // One grab after each move searches the whole frame.
    const Area moved{108, 84, 640, 360};
    std::vector<double> searched;
    for (int i = 0; i < kAlone; ++i) {
        const Area where = i % 2 == 0 ? moved : kComposition;
        viewer_.moveComposition({where.x, where.y, where.width, where.height});
        searched.push_back(grabAlone(200 + i, where));
    }
    viewer_.moveComposition(kComposition);
    // Each of these grabs checks the old place, searches and composes a whole frame.
    const double togetherSearched = burst(300, kComposition);
    EXPECT_LT(togetherSearched, kLooseness * kBurst * median(searched))
        << "one grab " << median(searched) << " ms, " << kBurst << " at once " << togetherSearched
        << " ms";
}

}  // namespace
}  // namespace kelm
