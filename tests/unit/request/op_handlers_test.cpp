/*
 * Runs requests through the operation table and compares the JSON replies, with a staged viewer
 * scene in place of a real screen. The fixture builds scene, capture and table anew for each test,
 * and ask() carries one request to its single reply line. Permission and stream state live in the
 * fixture, so a later ask in the same test sees what an earlier one changed.
 */
#include "request/op_handlers.h"

#include <gtest/gtest.h>

#include "base64_decode.h"
#include "jpeg_decode.h"
#include "reply_capture.h"
#include "viewer_scene.h"

namespace kelm {
namespace {

using test::kPid;

// An array of the wrong length is skipped, but a non-array entry or a non-number in a pair empties
// the whole list: [1280, "720"] also discards the good 1920x1080 before it. Booleans count as
// numbers, so true gives a width of 1.
TEST(RequestedSizes, TakesPairsOfNumbersOnly) {
    using Sizes = std::vector<std::pair<double, double>>;
    const std::pair<const char*, Sizes> cases[] = {
        {R"({})", {}},
        {R"({"sizes": []})", {}},
        {R"({"sizes": "1920x1080"})", {}},
        {R"({"sizes": [[1920, 1080, 1]]})", {}},
        {R"({"sizes": [[1920, 1080], [1, 2, 3], [7]]})", {{1920, 1080}}},
        {R"({"sizes": [[1920, 1080], [1280, "720"]]})", {}},
        {R"({"sizes": [[1920, 1080], 5]})", {}},
        {R"({"sizes": [[true, 2.5], [1280, 720]]})", {{1, 2.5}, {1280, 720}}},
        {R"({"sizes": [[], [3, 4]]})", {{3, 4}}},
    };
    for (const auto& [json, expected] : cases) {
        Sizes got;
        for (const RequestedSize& size : requestedSizes(Json::parse(json))) {
            got.emplace_back(size.width, size.height);
        }
        EXPECT_EQ(got, expected) << json;
    }
}

class Operations : public ::testing::Test {
  protected:
    Json ask(Json request) {
        ReplyCapture replies;
        handle(request, operations, replies.channel());
        // lines() drains and closes this call's own capture, so the reply is complete before it is
        // parsed.
        const auto lines = replies.lines();
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? Json() : Json::parse(lines.front());
    }

    // The order of these members matters: the capture needs the scene's platform, and the table
    // needs the capture.
    test::ViewerScene scene{{300, 140, 640, 360}};
    std::shared_ptr<Capture> capture = Capture::create(scene.platform());
    OperationTable operations = makeOperations(capture, std::make_shared<GrabService>(capture));
};

TEST_F(Operations, StatusFollowsWarmAndStop) {
    EXPECT_EQ(ask({{"id", 1}, {"op", "status"}}),
              Json({{"id", 1}, {"ok", true}, {"permission", true}, {"streaming", false}}));
    // Text in "seconds" does not make warm fail.
    EXPECT_EQ(ask({{"id", 2}, {"op", "warm"}, {"pid", kPid}, {"seconds", "ten"}}),
              Json({{"id", 2}, {"ok", true}, {"streaming", true}}));
    EXPECT_EQ(ask({{"op", "status"}})["streaming"], true);
    EXPECT_EQ(ask({{"id", 3}, {"op", "stop"}}),
              Json({{"id", 3}, {"ok", true}, {"streaming", false}}));
    EXPECT_EQ(ask({{"op", "status"}})["streaming"], false);
    EXPECT_EQ(ask({{"op", "stop"}})["ok"], true);
}

TEST_F(Operations, RequestAsksOnlyWithoutPermission) {
    EXPECT_EQ(ask({{"op", "request"}})["permission"], true);
    EXPECT_EQ(scene.platform()->requestCalls(), 0);
    scene.platform()->setPermission(false, true);
    EXPECT_EQ(ask({{"op", "status"}})["permission"], false);
    EXPECT_EQ(ask({{"op", "request"}})["permission"], true);
    EXPECT_EQ(scene.platform()->requestCalls(), 1);
}

// Null is no list, the triple is skipped and the text number voids its list, so all four inputs
// end like the empty one.
TEST_F(Operations, GrabWithoutUsableSizesFails) {
    for (const char* sizes : {R"(null)", R"([])", R"([[1920,1080,1]])", R"([[1920,"1080"]])"}) {
        EXPECT_EQ(
            ask({{"id", 9}, {"op", "grab"}, {"pid", kPid}, {"sizes", Json::parse(sizes)}}),
            Json({{"id", 9}, {"ok", false}, {"reason", "error"}, {"detail", "grab needs sizes."}}))
            << sizes;
    }
}

// The 640x360 scene with maxEdge 320.7 gives an image 320 wide and 360 * 320 / 640 = 180 high,
// while rect keeps the unscaled place. Neither the three-number size nor the numeric dumpPath
// makes the grab fail.
TEST_F(Operations, GrabRepliesWithTheImageAndItsPlace) {
    const Json reply = ask({{"id", "g"},
                            {"op", "grab"},
                            {"pid", kPid},
                            {"sizes", {{640, 360}, {1, 2, 3}}},
                            {"maxEdge", 320.7},
                            {"dumpPath", 5}});
    EXPECT_EQ(reply["id"], "g");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["mimeType"], "image/jpeg");
    EXPECT_EQ(reply["rect"], Json({300, 140, 640, 360}));
    EXPECT_EQ(reply["scale"], 1.0);
    EXPECT_EQ(reply["source"], "windows");
    for (const char* stage : {"capture", "find", "encode", "total"}) {
        EXPECT_TRUE(reply["ms"][stage].is_number()) << stage;
    }
    EXPECT_FALSE(reply.contains("rejected"));
    const auto image = test::decodeJpeg(test::fromBase64(reply["data"]));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 320);
    EXPECT_EQ(image->height, 180);
}

}  // namespace
}  // namespace kelm
