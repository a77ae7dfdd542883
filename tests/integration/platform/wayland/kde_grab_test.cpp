// The real helper on a headless KDE Plasma desktop: native Wayland hosts grabbed by their process
// ids through KWin, an X11 viewer of the same session through the X11 backend.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "child_process.h"
#include "jpeg_decode.h"
#include "kde_desktop.h"
#include "protocol_schemas.h"
#include "reply_checks.h"
#include "sample_viewer.h"
#include "shared_desktop.h"
#include "wayland_host.h"

namespace kelm {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using waylandtest::KdeDesktop;
using waylandtest::WaylandHost;
using x11test::Area;

using test::patternDifference;
using test::rectOf;

// A file or folder of the test's, removed however the test ends.
class Scratch {
  public:
    explicit Scratch(std::filesystem::path path) : path_(std::move(path)) {}
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// One desktop for the program; a helper of its own for each test, granted KWin's interfaces by
// the .desktop file the package installs.
class KdeGrab : public waylandtest::SharedDesktopTest<KdeGrab, KdeDesktop> {
  protected:
    static void SetUpTestSuite() {
        startDesktop([] {
            return std::make_unique<KdeDesktop>(
                KdeDesktop::Options{.grantedPrograms = {KELM_VIEWER_GRAB}});
        });
    }

    void SetUp() override {
        ASSERT_TRUE(desktop_) << startError_;
        helper_ = std::make_unique<test::ChildProcess>(KELM_VIEWER_GRAB, std::vector<std::string>{},
                                                       desktop_->environment());
    }

    // The helper ends cleanly at the end of its input, whatever it streamed, and every reply of
    // the run has the form the published schemas give.
    void TearDown() override {
        if (helper_) {
            helper_->closeInput();
            EXPECT_EQ(helper_->readRest(), "");
            EXPECT_EQ(helper_->wait(), 0);
            EXPECT_EQ(helper_->readError(), "");
        }
        const auto violations = test::schemaViolations(exchanges_);
        for (std::size_t i = 0; i < violations.size(); ++i) {
            EXPECT_EQ(violations[i], "") << exchanges_[i].request.dump();
        }
    }

    Json ask(Json request) {
        request["id"] = ++lastId_;
        EXPECT_TRUE(helper_->write(request.dump() + "\n"));
        const auto line = helper_->readLine(30s);
        EXPECT_TRUE(line) << "no reply to " << request.dump() << "\n" << desktop_->logs();
        if (!line) {
            return Json::object();
        }
        Json reply = Json::parse(*line);
        exchanges_.push_back({request, reply, true});
        return reply;
    }

    Json grab(pid_t pid, Area size, Json fields = Json::object()) {
        Json request = {{"op", "grab"}, {"pid", pid}, {"sizes", {{size.width, size.height}}}};
        request.update(fields);
        return ask(request);
    }

    static std::unique_ptr<WaylandHost> host(int width, int height, Area composition) {
        WaylandHost::Options options;
        options.width = width;
        options.height = height;
        options.composition = composition;
        return std::make_unique<WaylandHost>(desktop_->environment(), options);
    }

    std::unique_ptr<test::ChildProcess> helper_;
    int lastId_ = 0;
    std::vector<test::Exchange> exchanges_;
};

TEST_F(KdeGrab, EachPidGetsItsOwnWindowWithTheRectInsideIt) {
    const Area firstComposition{100, 80, 640, 360};
    const Area secondComposition{60, 40, 480, 270};
    const auto first = host(1000, 700, firstComposition);
    const auto second = host(700, 500, secondComposition);

    EXPECT_EQ(ask({{"op", "status"}}).at("permission"), true);
    for (const auto& [pid, composition] :
         {std::pair{first->pid(), firstComposition}, {second->pid(), secondComposition}}) {
        const Json reply = grab(pid, composition);
        ASSERT_EQ(reply.at("ok"), true) << reply.dump();
        // No window-list image on this backend: a cold grab is one frame of a short stream.
        EXPECT_EQ(reply.at("source"), "screenshot");
        EXPECT_EQ(reply.at("rect"), rectOf(composition));
        EXPECT_EQ(reply.at("scale"), 1.0);
        EXPECT_LT(patternDifference(reply), 4.0);
    }
    // Each pid is searched in its own window only: the other's composition is not there.
    const Json crossed = grab(second->pid(), firstComposition);
    EXPECT_EQ(crossed.at("ok"), false);
    EXPECT_EQ(crossed.at("reason"), "not-found");
}

TEST_F(KdeGrab, AnUnknownOrWindowlessPidIsNotRunning) {
    const auto shown = host(800, 600, {100, 100, 320, 180});
    // A process that is surely gone: a child of ours, ended and reaped.
    pid_t gone = 0;
    {
        test::ChildProcess ended("/bin/true", {}, {});
        gone = ended.pid();
        ended.wait();
    }
    test::ChildProcess windowless("/bin/sleep", {"60"}, {});
    for (const pid_t pid : {gone, windowless.pid()}) {
        const Json reply = grab(pid, {0, 0, 320, 180});
        EXPECT_EQ(reply.at("ok"), false) << reply.dump();
        EXPECT_EQ(reply.at("reason"), "not-running") << reply.dump();
    }
}

TEST_F(KdeGrab, AWarmStreamFollowsTheHostsChanges) {
    Area composition{120, 90, 480, 270};
    const auto shown = host(900, 600, composition);
    const Json warm = ask({{"op", "warm"}, {"pid", shown->pid()}, {"seconds", 30}});
    ASSERT_EQ(warm.at("ok"), true) << warm.dump();
    EXPECT_EQ(ask({{"op", "status"}}).at("streaming"), true);

    // However slow the machine, the stream's first frame comes; the bound only turns a hang
    // into a failure.
    Json streamed = grab(shown->pid(), composition);
    for (int i = 0; i < 600 && streamed.value("source", "") != "stream"; ++i) {
        std::this_thread::sleep_for(50ms);
        streamed = grab(shown->pid(), composition);
    }
    ASSERT_EQ(streamed.at("source"), "stream") << streamed.dump();
    EXPECT_EQ(streamed.at("rect"), rectOf(composition));
    EXPECT_LT(patternDifference(streamed), 4.0);

    // The host answers once KWin has its new picture; the stream brings it.
    composition = {300, 200, 480, 270};
    shown->moveComposition(composition);
    Json moved = grab(shown->pid(), composition);
    for (int i = 0; i < 600 && moved.value("rect", Json()) != Json(rectOf(composition)); ++i) {
        std::this_thread::sleep_for(20ms);
        moved = grab(shown->pid(), composition);
    }
    ASSERT_EQ(moved.at("ok"), true) << moved.dump();
    EXPECT_EQ(moved.at("rect"), rectOf(composition));
    EXPECT_LT(patternDifference(moved), 4.0);
    EXPECT_EQ(ask({{"op", "stop"}}).at("streaming"), false);

    // A window that goes ends its stream: KWin closes it, and the helper stops streaming.
    ASSERT_EQ(ask({{"op", "warm"}, {"pid", shown->pid()}, {"seconds", 30}}).at("ok"), true);
    ASSERT_EQ(ask({{"op", "status"}}).at("streaming"), true);
    shown->exit();
    Json status = ask({{"op", "status"}});
    for (int i = 0; i < 500 && status.at("streaming") != false; ++i) {
        std::this_thread::sleep_for(20ms);
        status = ask({{"op", "status"}});
    }
    EXPECT_EQ(status.at("streaming"), false);
    const Json gone = grab(shown->pid(), composition);
    EXPECT_EQ(gone.at("reason"), "not-running") << gone.dump();
}

TEST_F(KdeGrab, ADumpHoldsTheWholeWindowAndAMissIsNotFound) {
    const Area composition{100, 80, 480, 270};
    const auto shown = host(800, 560, composition);
    const Scratch dir(std::filesystem::temp_directory_path() /
                      ("kelm-kde-dump-" + std::to_string(::getpid())));
    std::filesystem::create_directories(dir.path());
    const auto path = dir.path() / "frame.jpg";

    const Json dumped = grab(shown->pid(), composition, {{"dumpPath", path.string()}});
    ASSERT_EQ(dumped.at("ok"), true) << dumped.dump();
    EXPECT_EQ(dumped.at("rect"), rectOf(composition));
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    const auto frame = test::decodeJpeg(bytes);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 800);  // the window alone, in its own pixels
    EXPECT_EQ(frame->height, 560);

    const Json missed = grab(shown->pid(), {0, 0, 470, 270});
    EXPECT_EQ(missed.at("ok"), false);
    EXPECT_EQ(missed.at("reason"), "not-found");
    EXPECT_NE(missed.at("detail").get<std::string>().find("800x560"), std::string::npos)
        << missed.dump();
}

TEST_F(KdeGrab, AnX11ViewerOfTheSessionGoesToTheX11Backend) {
    const Area composition{100, 80, 640, 360};
    // A helper that has both backends open already, so that its grab follows the viewer's
    // readiness by a millisecond: KWin maps and marks an X window in a 1x1 frame it sizes a
    // frame or two later, and the viewer is ready only once its frame shows it whole.
    EXPECT_EQ(grab(::getpid(), composition).at("reason"), "not-running");
    x11test::SampleViewer viewer(desktop_->xDisplay(), {0, 0, 1000, 640}, composition);
    const Json reply = grab(viewer.pid(), composition);
    ASSERT_EQ(reply.at("ok"), true) << reply.dump();
    // Only the X11 backend reads a window server's image of the windows.
    EXPECT_EQ(reply.at("source"), "windows");
    EXPECT_LT(patternDifference(reply), 4.0);
}

// KWin lists the windows of every virtual desktop: one on a desktop not shown is as hidden as
// a minimised one, until its desktop is shown again or it is put on all desktops.
TEST_F(KdeGrab, AHostOnAVirtualDesktopNotShownIsNotRunning) {
    const Area composition{100, 80, 320, 180};
    const auto shown = host(700, 500, composition);
    auto expectOffScreen = [&](const Json& reply) {
        EXPECT_EQ(reply.at("ok"), false) << reply.dump();
        EXPECT_EQ(reply.value("detail", ""), "After Effects has no window on screen.")
            << reply.dump();
    };
    auto expectFound = [&](const Json& reply) {
        ASSERT_EQ(reply.at("ok"), true) << reply.dump();
        EXPECT_EQ(reply.at("rect"), rectOf(composition));
    };
    // KWin runs a script a moment after it was started; the bound only turns a hang into a
    // failure.
    auto grabUntil = [&](bool found) {
        Json reply = grab(shown->pid(), composition);
        for (int i = 0; i < 250 && reply.at("ok") != found; ++i) {
            std::this_thread::sleep_for(20ms);
            reply = grab(shown->pid(), composition);
        }
        return reply;
    };
    // A window just shown may not have reached KWin's list or sent its first frame yet.
    expectFound(grabUntil(true));

    // The desktop shown changes.
    desktop_->showDesktop(2);
    const Json away = grab(shown->pid(), composition);
    desktop_->showDesktop(1);
    expectOffScreen(away);
    expectFound(grab(shown->pid(), composition));

    // The window moves to another desktop, then onto all of them.
    desktop_->putWindowsOn(shown->pid(), 2);
    expectOffScreen(grabUntil(false));
    desktop_->putWindowsOn(shown->pid(), 0);
    expectFound(grabUntil(true));
    desktop_->showDesktop(2);
    const Json pinned = grab(shown->pid(), composition);
    desktop_->showDesktop(1);
    expectFound(pinned);
}

// A helper that no .desktop file names gets no window of KWin's: a native host's pid is a
// permission failure, not another window nor not-running.
TEST_F(KdeGrab, AnUngrantedHelperHasNoPermission) {
    const auto shown = host(800, 600, {100, 100, 320, 180});
    const Scratch scratch(std::filesystem::temp_directory_path() /
                          ("kelm-ungranted-" + std::to_string(::getpid())));
    const auto& copy = scratch.path();
    std::filesystem::copy_file(KELM_VIEWER_GRAB, copy,
                               std::filesystem::copy_options::overwrite_existing);
    helper_ = std::make_unique<test::ChildProcess>(copy.string(), std::vector<std::string>{},
                                                   desktop_->environment());
    // ("status" names no process: the X11 side of the session still has permission.)
    const Json reply = grab(shown->pid(), {100, 100, 320, 180});
    EXPECT_EQ(reply.at("ok"), false);
    EXPECT_EQ(reply.at("reason"), "permission") << reply.dump();
    helper_.reset();
}

// On a HiDPI output (scale 2, or a fractional 1.5) native clients draw their buffers at 2
// pixels per point, or at a fractional scale through a viewport. "scale" is what the window's
// frames truly hold, and "rect" and the dump are in those pixels: KWin 5.27 streams a window
// scaled to its points (scale 1.0), a compositor that streams the buffer as drawn gives its
// scale.
class KdeGrabHiDpi : public KdeGrab {
  protected:
    static void SetUpTestSuite() { startScaled(2); }

    static void startScaled(double outputScale) {
        startDesktop([outputScale] {
            return std::make_unique<KdeDesktop>(
                KdeDesktop::Options{.grantedPrograms = {KELM_VIEWER_GRAB}, .scale = outputScale});
        });
    }

    void expectRectScaleAndDumpAgreeWithTheFramesPixels() {
        const Scratch dir(std::filesystem::temp_directory_path() /
                          ("kelm-kde-hidpi-" + std::to_string(::getpid())));
        std::filesystem::create_directories(dir.path());
        for (const double scale : {2.0, 1.5}) {
            WaylandHost::Options options;
            options.width = 800;
            options.height = 560;
            options.composition = {100, 80, 480, 270};
            options.scale = scale;
            const WaylandHost shown(desktop_->environment(), options);
            const auto path = dir.path() / "frame.jpg";
            const Json reply = grab(shown.pid(), options.composition,
                                    {{"dumpPath", path.string()}, {"maxEdge", 0}});
            ASSERT_EQ(reply.at("ok"), true) << scale << " " << reply.dump();
            const double framed = reply.at("scale");
            EXPECT_TRUE(framed == 1.0 || framed == scale) << reply.dump();
            auto pixels = [framed](int points) {
                return static_cast<int>(std::lround(points * framed));
            };
            const Area& c = options.composition;
            EXPECT_EQ(reply.at("rect"), (std::vector<int>{pixels(c.x), pixels(c.y), pixels(c.width),
                                                          pixels(c.height)}));
            EXPECT_LT(patternDifference(reply), 4.0);
            std::ifstream file(path, std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
            const auto frame = test::decodeJpeg(bytes);
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->width, pixels(options.width));
            EXPECT_EQ(frame->height, pixels(options.height));
        }
    }
};

TEST_F(KdeGrabHiDpi, RectScaleAndDumpAgreeWithTheFramesPixels) {
    expectRectScaleAndDumpAgreeWithTheFramesPixels();
}

class KdeGrabFractional : public KdeGrabHiDpi {
  protected:
    static void SetUpTestSuite() { startScaled(1.5); }
};

TEST_F(KdeGrabFractional, RectScaleAndDumpAgreeWithTheFramesPixels) {
    expectRectScaleAndDumpAgreeWithTheFramesPixels();
}

}  // namespace
}  // namespace kelm
