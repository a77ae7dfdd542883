// The real helper over its protocol, against the sample viewer on a private X server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base64_decode.h"
#include "child_process.h"
#include "jpeg_decode.h"
#include "protocol_schemas.h"
#include "reply_checks.h"
#include "sample_viewer.h"
#include "xvfb_server.h"

namespace kelm {
namespace {

using Json = nlohmann::json;
using test::rectOf;
using x11test::Area;

class GrabEndToEnd : public ::testing::Test {
  protected:
    // The viewer's window at the screen's top-left corner, so window and screen pixels agree.
    static constexpr Area kWindow{0, 0, 1200, 760};
    static constexpr Area kComposition{100, 80, 640, 360};

    // Sends one request and answers its reply; requestWellFormed is false for a request sent
    // ill-formed on purpose.
    Json ask(Json request, bool requestWellFormed = true) {
        request["id"] = ++lastId_;
        EXPECT_TRUE(helper_.write(request.dump() + "\n"));
        const auto line = helper_.readLine(std::chrono::seconds(30));
        EXPECT_TRUE(line) << "no reply to " << request.dump();
        if (!line) {
            return Json();
        }
        Json reply = Json::parse(*line);
        EXPECT_EQ(reply.at("id"), request["id"]);
        exchanges_.push_back({request, reply, requestWellFormed});
        return reply;
    }

    // Every reply of the run, success or failure, has the form the published schemas give.
    void TearDown() override {
        const auto violations = test::schemaViolations(exchanges_);
        for (std::size_t i = 0; i < violations.size(); ++i) {
            EXPECT_EQ(violations[i], "") << exchanges_[i].request.dump();
        }
    }

    Json grab(Json fields = Json::object()) {
        Json request = {{"op", "grab"}, {"pid", viewer_.pid()}, {"sizes", {{640, 360}}}};
        request.update(fields);
        return ask(request);
    }

    // The decoded image, which must show the composition pattern at the given size.
    static void expectPattern(const Json& reply, Area composition) {
        const auto image = test::decodeJpeg(test::fromBase64(reply.at("data")));
        ASSERT_TRUE(image);
        ASSERT_EQ(image->width, composition.width);
        ASSERT_EQ(image->height, composition.height);
        EXPECT_LT(test::patternDifference(*image, 0, 0, image->width, image->height), 4.0);
    }

    x11test::XvfbServer xvfb_{{.width = 1280, .height = 800, .depth = 24, .monitors = {}}};
    x11test::SampleViewer viewer_{xvfb_.display(), kWindow, kComposition};
    test::ChildProcess helper_{KELM_VIEWER_GRAB, {}, {"DISPLAY=" + xvfb_.display()}};
    int lastId_ = 0;
    std::vector<test::Exchange> exchanges_;
};

TEST_F(GrabEndToEnd, FindsTheCompositionThenChecksItInARegionThenFollowsAMove) {
    const Json first = grab();
    ASSERT_EQ(first.at("ok"), true) << first.dump();
    EXPECT_EQ(first.at("source"), "windows");
    EXPECT_EQ(first.at("rect"), rectOf(kComposition));
    EXPECT_EQ(first.at("scale"), 1.0);
    EXPECT_EQ(first.at("mimeType"), "image/jpeg");
    expectPattern(first, kComposition);

    const Json second = grab();
    EXPECT_EQ(second.at("source"), "region");
    EXPECT_EQ(second.at("rect"), rectOf(kComposition));
    expectPattern(second, kComposition);

    const Area moved{300, 200, 640, 360};
    viewer_.moveComposition(moved);
    const Json third = grab();
    EXPECT_EQ(third.at("source"), "windows");
    EXPECT_EQ(third.at("rect"), rectOf(moved));
    expectPattern(third, moved);
}

// A composition that shrank where it stands is answered as a helper that never saw it answers:
// found at its new size, or not found, never at the size it had.
TEST_F(GrabEndToEnd, ACompositionShrunkInPlaceIsNeverAnsweredAtItsOldSize) {
    for (const Area shrunk : {Area{100, 80, 590, 360}, Area{100, 80, 638, 360}}) {
        SCOPED_TRACE(shrunk.width);
        viewer_.moveComposition(kComposition);
        const Json found = grab();
        ASSERT_EQ(found.at("ok"), true) << found.dump();
        ASSERT_EQ(found.at("rect"), rectOf(kComposition));

        viewer_.moveComposition(shrunk);
        const Json again = grab();
        test::ChildProcess freshHelper{KELM_VIEWER_GRAB, {}, {"DISPLAY=" + xvfb_.display()}};
        freshHelper.write(
            Json({{"id", 1}, {"op", "grab"}, {"pid", viewer_.pid()}, {"sizes", {{640, 360}}}})
                .dump() +
            "\n");
        const auto line = freshHelper.readLine(std::chrono::seconds(30));
        ASSERT_TRUE(line);
        const Json fresh = Json::parse(*line);

        EXPECT_EQ(again.at("ok"), fresh.at("ok")) << again.dump() << "\n" << fresh.dump();
        if (again.at("ok") == true) {
            EXPECT_EQ(again.at("rect"), rectOf(shrunk));
            EXPECT_EQ(fresh.at("rect"), rectOf(shrunk));
            expectPattern(again, shrunk);
        } else {
            EXPECT_EQ(again.at("reason"), "not-found");
            EXPECT_EQ(fresh.at("reason"), "not-found");
        }
    }
}

TEST_F(GrabEndToEnd, ASizeOffByMoreThanThreePixelsIsNotFound) {
    const Json reply = grab({{"sizes", {{636, 360}}}});
    EXPECT_EQ(reply.at("ok"), false);
    EXPECT_EQ(reply.at("reason"), "not-found");
    // The frame is the whole 1280x800 screen; the four likeliest pasteboard greys are the
    // viewer's own, the black where no window is, and two of the pattern's grey panel.
    const std::string detail = reply.at("detail");
    EXPECT_EQ(detail,
              "The composition is not fully visible in the viewer (windows frame 1280x800 at 1.0x, "
              "looked for 636x360; grey 35 636x360: no placement (best 0.0%); grey 0 636x360: no "
              "placement (best 0.0%); grey 162 636x360: no placement (best 0.0%); grey 98 "
              "636x360: no placement (best 0.0%)).");

    // The same search with a dump reports every rejection; the message quotes the first six.
    const auto path = std::filesystem::temp_directory_path() /
                      ("kelm-e2e-" + std::to_string(::getpid()) + ".jpg");
    const Json dumped = grab({{"sizes", {{636, 360}}}, {"dumpPath", path.string()}});
    EXPECT_EQ(dumped.at("detail"), detail);
    std::filesystem::remove(path);
}

TEST_F(GrabEndToEnd, ADumpWritesTheWholeFrameAndTheReplyListsRejections) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("kelm-e2e-dump-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "frame.jpg";

    const Json reply = grab({{"dumpPath", path.string()}});
    ASSERT_EQ(reply.at("ok"), true) << reply.dump();
    EXPECT_EQ(reply.at("source"), "windows");
    EXPECT_EQ(reply.at("rect"), rectOf(kComposition));
    EXPECT_TRUE(reply.at("rejected").is_array());

    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    const auto frame = test::decodeJpeg(bytes);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 1280);
    EXPECT_EQ(frame->height, 800);

    const Json unwritable = grab({{"dumpPath", (dir / "absent" / "frame.jpg").string()}});
    EXPECT_EQ(unwritable.at("ok"), true);
    EXPECT_EQ(unwritable.at("rect"), rectOf(kComposition));
    EXPECT_EQ(unwritable.at("rejected"), reply.at("rejected"));
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
    std::filesystem::remove_all(dir);
}

// The JSON text "\u0000" puts a NUL inside the path: such a path names no file, so the dump is
// skipped like one that cannot be written, and the file named by the part before it is left
// as it was.
TEST_F(GrabEndToEnd, ADumpPathHoldingANulWritesNoFile) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("kelm-e2e-nul-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto victim = dir / "victim";
    std::ofstream(victim) << "kept";

    const Json reply = grab({{"dumpPath", victim.string() + std::string(1, '\0') + ".jpg"}});
    ASSERT_EQ(reply.at("ok"), true) << reply.dump();
    EXPECT_EQ(reply.at("rect"), rectOf(kComposition));
    EXPECT_TRUE(reply.at("rejected").is_array());  // the grab did take the dump path
    std::ifstream file(victim);
    const std::string kept(std::istreambuf_iterator<char>(file), {});
    EXPECT_TRUE(kept == "kept") << "overwritten with " << kept.size() << " bytes";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    std::filesystem::remove_all(dir);
}

// The dump must never land in the reply stream (nor in the requests or the error output),
// whichever name reaches them.
TEST_F(GrabEndToEnd, ADumpPathNamingTheHelpersOwnStreamsIsNotWritten) {
    const Json expected = grab();
    ASSERT_EQ(expected.at("ok"), true) << expected.dump();
    for (const char* path : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1", "/dev/stderr",
                             "/proc/self/fd/2", "/dev/stdin", "/proc/self/fd/0"}) {
        const Json reply = grab({{"dumpPath", path}});  // a reply glued to a JPEG would not parse
        ASSERT_EQ(reply.at("ok"), true) << path << ": " << reply.dump();
        EXPECT_EQ(reply.at("rect"), rectOf(kComposition)) << path;
        EXPECT_TRUE(reply.at("rejected").is_array()) << path;  // the grab did take the dump path
    }
    helper_.closeInput();
    EXPECT_EQ(helper_.readRest(), "");
    EXPECT_EQ(helper_.readError(), "");
    EXPECT_EQ(helper_.wait(), 0);
}

TEST_F(GrabEndToEnd, AWarmStreamFeedsGrabsUntilStopped) {
    EXPECT_EQ(ask({{"op", "status"}}).at("streaming"), false);
    const Json warm = ask({{"op", "warm"}, {"pid", viewer_.pid()}, {"seconds", 30}});
    ASSERT_EQ(warm.at("ok"), true) << warm.dump();
    EXPECT_EQ(ask({{"op", "status"}}).at("streaming"), true);

    // Grabs are served from the window server until the stream's first frame has arrived. A
    // dump keeps each grab on the full path, where the stream's frame is taken.
    const auto dump = std::filesystem::temp_directory_path() /
                      ("kelm-e2e-stream-" + std::to_string(::getpid()) + ".jpg");
    Json streamed = grab({{"dumpPath", dump.string()}});
    // However slow the machine, the stream's frame comes; the bound only turns a hang into a
    // failure.
    for (int i = 0; i < 600 && streamed.value("source", "") != "stream"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        streamed = grab({{"dumpPath", dump.string()}});
    }
    std::filesystem::remove(dump);
    ASSERT_EQ(streamed.at("ok"), true) << streamed.dump();
    EXPECT_EQ(streamed.at("source"), "stream");
    EXPECT_EQ(streamed.at("rect"), rectOf(kComposition));
    expectPattern(streamed, kComposition);

    const Json stopped = ask({{"op", "stop"}});
    EXPECT_EQ(stopped, Json({{"id", lastId_}, {"ok", true}, {"streaming", false}}));
    EXPECT_EQ(ask({{"op", "status"}}).at("streaming"), false);
}

TEST_F(GrabEndToEnd, PermissionOpsAndRefusedRequestsAnswerInTheirForms) {
    EXPECT_EQ(ask({{"op", "request"}}).at("permission"), true);
    EXPECT_EQ(ask({{"op", "status"}}).at("permission"), true);
    EXPECT_EQ(ask({{"op", "stop"}}).at("streaming"), false);
    const Json noSizes = {{"op", "grab"}, {"pid", viewer_.pid()}, {"sizes", Json::array()}};
    EXPECT_EQ(ask(noSizes, false).at("detail"), "grab needs sizes.");
    EXPECT_EQ(grab({{"sizes", {{1e300, 1080}}}}).at("reason"), "error");
    EXPECT_EQ(ask({{"op", "warm"}, {"pid", 0}}).at("reason"), "not-running");
}

TEST_F(GrabEndToEnd, AViewerThatHasExitedIsNotRunning) {
    ASSERT_EQ(grab().at("ok"), true);
    viewer_.exit();
    const Json reply = grab();
    EXPECT_EQ(reply.at("ok"), false);
    EXPECT_EQ(reply.at("reason"), "not-running");
    EXPECT_EQ(reply.at("detail"), "After Effects has no window on screen.");
}

TEST_F(GrabEndToEnd, EndOfInputEndsTheHelperCleanly) {
    ASSERT_EQ(ask({{"op", "warm"}, {"pid", viewer_.pid()}}).at("ok"), true);
    helper_.write(
        Json({{"id", "late"}, {"op", "grab"}, {"pid", viewer_.pid()}, {"sizes", {{640, 360}}}})
            .dump() +
        "\n");
    helper_.closeInput();
    const std::string rest = helper_.readRest();
    EXPECT_TRUE(rest.empty() || rest.back() == '\n');
    EXPECT_EQ(helper_.wait(), 0);
}

}  // namespace
}  // namespace kelm
