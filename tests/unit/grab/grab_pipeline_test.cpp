/*
 * Runs whole grabs through GrabService against a simulated viewer and checks the answer, the JPEG
 * and the images asked of the platform. A grab either searches the full frame, source "windows",
 * or, once a placement is remembered, checks the area around it, source "region". The tests steer
 * between the two by the order of their grabs: several grab once to have the place remembered,
 * then move or shrink the composition, change the sizes or ask for a dump.
 */
#include "grab/grab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "jpeg_decode.h"
#include "viewer_scene.h"

namespace kelm {
namespace {

using test::decodeJpeg;
using test::kPid;
using test::ViewerScene;

constexpr Rect kComposition{300, 140, 640, 360};

GrabRequest request(std::vector<RequestedSize> sizes = {{640, 360}}) {
    GrabRequest grab;
    grab.pid = kPid;
    grab.sizes = std::move(sizes);
    return grab;
}

// Mean absolute difference per channel between a decoded crop and the pattern it shows.
double differenceFromPattern(const test::DecodedImage& image, Rect composition) {
    double total = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // The pattern is computed in the composition's own pixels from its top left corner, so
            // the crop must be at full size for the two to line up.
            const auto want = sample::patternPixel(x, y, composition.width, composition.height);
            const std::uint8_t* got =
                &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
            total +=
                std::abs(got[0] - want.r) + std::abs(got[1] - want.g) + std::abs(got[2] - want.b);
        }
    }
    return total / (3.0 * image.width * image.height);
}

class GrabPipeline : public ::testing::Test {
  protected:
    // Members are built in this order, and each needs the one before: the capture takes the
    // scene's platform, and the service takes the capture.
    ViewerScene scene{kComposition};
    std::shared_ptr<Capture> capture = Capture::create(scene.platform());
    GrabService grabs{capture};
};

TEST_F(GrabPipeline, FirstGrabSearchesTheWholeFrameThenTheRegionShortcutHolds) {
    const GrabResult first = grabs.grab(request());
    EXPECT_EQ(first.source, "windows");
    EXPECT_EQ(first.rect, kComposition);
    EXPECT_EQ(first.scale, 1.0);
    EXPECT_FALSE(first.rejected);
    const auto image = decodeJpeg(first.jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 640);
    EXPECT_EQ(image->height, 360);
    EXPECT_LT(differenceFromPattern(*image, kComposition), 4.0);

    const GrabResult second = grabs.grab(request());
    EXPECT_EQ(second.source, "region");
    EXPECT_EQ(second.rect, kComposition);
    EXPECT_EQ(second.scale, 1.0);
    // Both paths must cut out the same pixels, so the files are equal byte for byte.
    EXPECT_EQ(first.jpeg, second.jpeg);
    // The region capture asked only for the area around the remembered rectangle.
    const auto requests = scene.platform()->imageRequests();
    ASSERT_GE(requests.size(), 2u);
    // The composition is 640 wide and the frame 1512, so a width below 700 leaves room for a small
    // margin and rules out a full capture.
    EXPECT_LT(requests.back().rect.width, 700);
}

TEST_F(GrabPipeline, AMovedCompositionIsFoundAgainOnTheFullPath) {
    grabs.grab(request());
    const Rect moved{520, 400, 640, 360};
    scene.moveComposition(moved);
    // Taken after the first grab, so that only the second one's calls count.
    const int listed = scene.platform()->windowListCalls();
    const GrabResult result = grabs.grab(request());
    EXPECT_EQ(result.source, "windows");
    EXPECT_EQ(result.rect, moved);
    // The region check that failed and the whole frame after it asked for one window list.
    EXPECT_EQ(scene.platform()->windowListCalls() - listed, 1);
    EXPECT_EQ(grabs.grab(request()).source, "region");
}

// The rectangle a grab answers, or nothing when it finds no composition.
std::optional<Rect> answer(GrabService& grabs, const GrabRequest& grab) {
    try {
        return grabs.grab(grab).rect;
    } catch (const GrabFailure& failure) {
        // Only a missing composition counts as an answer; any other failure is passed on and fails
        // the test.
        if (failure.reason() != "not-found") {
            throw;
        }
        return std::nullopt;
    }
}

TEST_F(GrabPipeline, ACompositionShrunkInPlaceIsAnsweredAsAFreshHelperWould) {
    GrabRequest dumped = request();
    // The directory is not created, so nothing is written, but asking for a dump is enough to send
    // the grab down the full path.
    dumped.dumpPath = (std::filesystem::temp_directory_path() /
                       ("kelm-no-such-dir-" + std::to_string(::getpid())) / "frame.jpg")
                          .string();
    struct Case {
        Rect shrunk;
        std::optional<Rect> found;
    };
    // 50 pixels short is no match, while 2 or 3 pixels short is found and answered with the
    // shrunken rectangle, not the remembered one.
    const Case cases[] = {
        {{300, 140, 590, 360}, std::nullopt},
        {{300, 140, 638, 360}, Rect{300, 140, 638, 360}},
        {{300, 140, 640, 357}, Rect{300, 140, 640, 357}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shrunk.width * 1000 + c.shrunk.height);
        scene.moveComposition(kComposition);
        ASSERT_EQ(grabs.grab(request()).rect, kComposition);
        scene.moveComposition(c.shrunk);
        // A new service remembers nothing and so gives the answer that the used one has to match.
        GrabService fresh{capture};
        EXPECT_EQ(answer(fresh, request()), c.found);
        // The region shortcut, and with a dump the full path's reuse of the remembered place.
        EXPECT_EQ(answer(grabs, request()), c.found);
        // The shrunken grab may have changed what is remembered, so the full size is grabbed again
        // before the second path is tried.
        scene.moveComposition(kComposition);
        ASSERT_EQ(grabs.grab(request()).rect, kComposition);
        scene.moveComposition(c.shrunk);
        EXPECT_EQ(answer(grabs, dumped), c.found);
    }
}

TEST_F(GrabPipeline, ARememberedPlacementFarFromEveryRequestedSizeIsNotTested) {
    grabs.grab(request());
    const auto before = scene.platform()->imageRequests().size();
    EXPECT_THROW(grabs.grab(request({{600, 360}})), GrabFailure);
    // Only the whole display was imaged: the region test was skipped, not failed.
    const auto requests = scene.platform()->imageRequests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests.back().rect.width, 1512);
}

TEST_F(GrabPipeline, NothingFoundNamesTheFrameTheSizesAndTheRejections) {
    try {
        grabs.grab(request({{600, 300}, {1000, 500}}));
        FAIL() << "found something";
    } catch (const GrabFailure& failure) {
        EXPECT_EQ(failure.reason(), "not-found");
        const std::string prefix =
            "The composition is not fully visible in the viewer (windows frame 1512x982 at 1.0x, "
            "looked for 600x300, 1000x500";
        EXPECT_EQ(failure.detail().substr(0, prefix.size()), prefix);
        EXPECT_EQ(failure.detail().substr(failure.detail().size() - 2), ").");
        const auto rejections = grabs.lastRejections();
        std::string expected = prefix;
        // The message lists at most the first six rejections, each after a semicolon, while
        // lastRejections() may hold more.
        for (std::size_t i = 0; i < std::min<std::size_t>(rejections.size(), 6); ++i) {
            expected += "; " + rejections[i];
        }
        EXPECT_EQ(failure.detail(), expected + ").");
    }
}

TEST_F(GrabPipeline, ADumpHoldsTheWholeFrameAndTheReplyTheRejections) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("kelm-dump-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "frame.jpg";
    grabs.grab(request());  // remembered: a dump must still take the full path

    GrabRequest dumped = request();
    dumped.dumpPath = path.string();
    const GrabResult result = grabs.grab(dumped);
    EXPECT_EQ(result.source, "windows");
    EXPECT_EQ(result.rect, kComposition);
    // A plain grab leaves this empty, as the first test checks; with a dump it carries the
    // service's own list.
    ASSERT_TRUE(result.rejected);
    EXPECT_EQ(*result.rejected, grabs.lastRejections());

    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    const auto image = decodeJpeg(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1512);
    EXPECT_EQ(image->height, 982);

    // A dump that cannot be written changes nothing else.
    dumped.dumpPath = (dir / "missing" / "frame.jpg").string();
    const GrabResult unwritten = grabs.grab(dumped);
    EXPECT_EQ(unwritten.rect, kComposition);
    EXPECT_TRUE(unwritten.rejected);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    // Nothing found: the dump is written all the same.
    std::filesystem::remove(path);
    // The earlier dump was removed, so a file found here can only come from the grab that fails.
    dumped.dumpPath = path.string();
    dumped.sizes = {{100, 100}};
    EXPECT_THROW(grabs.grab(dumped), GrabFailure);
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove_all(dir);
}

TEST_F(GrabPipeline, TimingsAreRoundedAndTotalCoversEachStage) {
    // The first round takes the full path and the second the shortcut, so the timings of both are
    // checked.
    for (int i = 0; i < 2; ++i) {
        const GrabResult result = grabs.grab(request());
        for (const double ms :
             {result.ms.capture, result.ms.find, result.ms.encode, result.ms.total}) {
            EXPECT_GE(ms, 0.0);
            EXPECT_DOUBLE_EQ(ms, std::round(ms * 10) / 10);
            EXPECT_GE(result.ms.total + 0.1, ms);
        }
    }
}

TEST_F(GrabPipeline, ScaleTwoLooksForTheScaledSizeFirst) {
    // At scale 2 the requested 640x360 covers 1280x720 pixels, and rectangles are given in those
    // pixels.
    ViewerScene retina{{600, 280, 1280, 720}, 2};
    GrabService retinaGrabs{Capture::create(retina.platform())};
    const GrabResult result = retinaGrabs.grab(request({{640, 360}}));
    EXPECT_EQ(result.scale, 2.0);
    EXPECT_EQ(result.rect, (Rect{600, 280, 1280, 720}));
    const auto image = decodeJpeg(result.jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1280);  // under the default longest edge of 1600

    GrabRequest small = request({{640, 360}});
    // The longest edge goes from 1280 to 320, a factor of 4, and 720 / 4 = 180.
    small.maxEdge = 320;
    const auto scaled = decodeJpeg(retinaGrabs.grab(small).jpeg);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width, 320);
    EXPECT_EQ(scaled->height, 180);
}

TEST_F(GrabPipeline, OverlappingGrabsAllSeeOnePlacement) {
    // Nothing is grabbed beforehand, so the threads start with no remembered placement and may
    // search at the same time. Eight threads with three grabs each make the 24 correct answers.
    std::vector<std::thread> threads;
    std::atomic<int> correct{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                if (grabs.grab(request()).rect == kComposition) {
                    ++correct;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(correct, 24);
}

}  // namespace
}  // namespace kelm
