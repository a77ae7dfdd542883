// KDE's window source against a real KWin: the windows of two native Wayland hosts, each known by
// its process id, and the screencast stream of one of them until its window goes.

#include "platform/wayland/kde_window_source.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "kde_desktop.h"
#include "platform/wayland/pipewire_stream.h"
#include "shared_desktop.h"
#include "test_pattern.h"
#include "wayland_host.h"

namespace kelm::platform::wayland {
namespace {

using namespace std::chrono_literals;
using platform::PixelBufferRef;
using waylandtest::KdeDesktop;
using waylandtest::WaylandHost;

// A notice that a test can wait for.
class Notice {
  public:
    WindowClosedNotice hook() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    bool waitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// One desktop for the whole program: this program itself is granted KWin's interfaces.
class KdeWindowSourceTest : public waylandtest::SharedDesktopTest<KdeWindowSourceTest, KdeDesktop> {
  protected:
    static void SetUpTestSuite() {
        startDesktop([] {
            auto desktop = std::make_unique<KdeDesktop>(KdeDesktop::Options{
                .grantedPrograms = {std::filesystem::read_symlink("/proc/self/exe")}});
            desktop->enter();
            return desktop;
        });
    }

    static std::unique_ptr<WaylandHost> host(int width, int height, const std::string& title) {
        WaylandHost::Options options;
        options.width = width;
        options.height = height;
        options.composition = {40, 30, width - 80, height - 60};
        options.title = title;
        return std::make_unique<WaylandHost>(desktop_->environment(), options);
    }

    static std::vector<SourceWindow> windowsOf(WindowSource& source, pid_t pid) {
        const auto windows = source.windows();
        EXPECT_TRUE(windows.has_value());
        std::vector<SourceWindow> found;
        for (const auto& window : windows.value_or(std::vector<SourceWindow>{})) {
            if (window.pid == pid) {
                found.push_back(window);
            }
        }
        return found;
    }
};

TEST_F(KdeWindowSourceTest, EachHostsWindowIsListedWithItsProcessAndSize) {
    const auto source = makeKdeWindowSource();
    ASSERT_TRUE(source) << desktop_->logs();
    EXPECT_TRUE(source->preflight());
    EXPECT_TRUE(source->request());

    const auto first = host(640, 400, "first host");
    const auto second = host(500, 360, "second host");
    const auto firsts = windowsOf(*source, first->pid());
    const auto seconds = windowsOf(*source, second->pid());
    ASSERT_EQ(firsts.size(), 1u);
    ASSERT_EQ(seconds.size(), 1u);
    EXPECT_EQ(firsts[0].width, 640);
    EXPECT_EQ(firsts[0].height, 400);
    EXPECT_EQ(firsts[0].title, "first host");
    EXPECT_EQ(firsts[0].appId, "kelm-wayland-host");
    EXPECT_TRUE(firsts[0].onScreen);
    EXPECT_EQ(seconds[0].width, 500);
    EXPECT_EQ(seconds[0].height, 360);
    EXPECT_NE(firsts[0].id, seconds[0].id);
    // The one shown last is in front.
    EXPECT_GT(seconds[0].stackingOrder, firsts[0].stackingOrder);

    // A window keeps its id; a resize is seen at once.
    second->resize(420, 300);
    const auto resized = windowsOf(*source, second->pid());
    ASSERT_EQ(resized.size(), 1u);
    EXPECT_EQ(resized[0].id, seconds[0].id);
    EXPECT_EQ(resized[0].width, 420);
    EXPECT_EQ(resized[0].height, 300);

    // A window that went is no longer listed, and a stream of it is refused.
    first->exit();
    EXPECT_TRUE(windowsOf(*source, first->pid()).empty());
    EXPECT_THROW(source->open(firsts[0].id, [] {}), PlatformError);
}

TEST_F(KdeWindowSourceTest, StreamHasANodeUntilItsWindowGoes) {
    const auto source = makeKdeWindowSource();
    ASSERT_TRUE(source) << desktop_->logs();
    const auto shown = host(400, 300, "streamed host");
    const auto windows = windowsOf(*source, shown->pid());
    ASSERT_EQ(windows.size(), 1u);

    Notice notice;
    auto stream = source->open(windows[0].id, notice.hook());
    EXPECT_EQ(stream->pipewireFd(), -1);
    EXPECT_GT(stream->nodeId(), 0u);

    // A second stream of the same window is a stream of its own.
    auto again = source->open(windows[0].id, [] {});
    EXPECT_NE(again->nodeId(), stream->nodeId());
    again.reset();

    shown->exit();
    EXPECT_TRUE(notice.waitFor(1));
    stream.reset();
    EXPECT_EQ(notice.count(), 1);
}

// The frames of a stream, waited for by the test.
class Frames {
  public:
    PipeWireStream::Handlers handlers() {
        return {[this](PixelBufferRef frame) {
                    std::lock_guard lock(mutex_);
                    frames_.push_back(std::move(frame));
                    changed_.notify_all();
                },
                [] {},
                [](const PlatformError&) {},
                {}};
    }
    // The count-th frame (from 1), once it has come.
    PixelBufferRef frame(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return frames_.size() >= count; });
        return frames_.size() >= count ? frames_[count - 1] : nullptr;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PixelBufferRef> frames_;
};

sample::Rgb pixelAt(const PixelBufferRef& frame, std::int64_t x, std::int64_t y) {
    const std::uint8_t* bgra = frame->baseAddress() + y * frame->bytesPerRow() + x * 4;
    return {bgra[2], bgra[1], bgra[0]};
}

// Pixels as the host drew them, a tolerance below any difference of the pattern's.
::testing::AssertionResult near(sample::Rgb got, sample::Rgb want) {
    const auto off = [](int a, int b) { return std::abs(a - b) > 2; };
    if (off(got.r, want.r) || off(got.g, want.g) || off(got.b, want.b)) {
        return ::testing::AssertionFailure()
               << "got " << int(got.r) << "," << int(got.g) << "," << int(got.b) << " want "
               << int(want.r) << "," << int(want.g) << "," << int(want.b);
    }
    return ::testing::AssertionSuccess();
}

TEST_F(KdeWindowSourceTest, StreamCarriesTheWindowAloneAsTheHostDrewIt) {
    const auto source = makeKdeWindowSource();
    ASSERT_TRUE(source) << desktop_->logs();
    // Covered by a window nearly as large as the screen, shown later: a window stream shows its
    // window all the same.
    const auto shown = host(480, 320, "drawn host");
    const auto cover = host(1200, 680, "covering host");
    const auto windows = windowsOf(*source, shown->pid());
    ASSERT_EQ(windows.size(), 1u);
    auto stream = source->open(windows[0].id, [] {});
    Frames frames;
    PipeWireStream consumer(stream->pipewireFd(), stream->nodeId(), 100ms, frames.handlers());

    const auto first = frames.frame(1);
    ASSERT_NE(first, nullptr) << desktop_->logs();
    first->lockForReading();
    EXPECT_EQ(first->width(), 480);
    EXPECT_EQ(first->height(), 320);
    EXPECT_TRUE(near(pixelAt(first, 5, 5), sample::kPasteboard));
    const auto& comp = shown->composition();
    for (const auto& [x, y] :
         {std::pair{0, 0}, {comp.width / 2, comp.height / 3}, {comp.width - 1, comp.height - 1}}) {
        EXPECT_TRUE(near(
            pixelAt(first, comp.x + x, comp.y + y),
            sample::compositionPixel(sample::Pattern::gradients, x, y, comp.width, comp.height)))
            << "at " << x << "," << y << " of the composition";
    }
    first->unlockForReading();

    // A change is a new frame with it.
    shown->command("paint 20x20+10+10");
    PixelBufferRef painted;
    for (std::size_t count = 2; (painted = frames.frame(count)) != nullptr; ++count) {
        painted->lockForReading();
        const bool done = near(pixelAt(painted, 15, 15), sample::kPaints[0]);
        painted->unlockForReading();
        if (done) {
            break;
        }
    }
    ASSERT_NE(painted, nullptr) << "no frame showed the paint";
}

TEST_F(KdeWindowSourceTest, ReleasedStreamIsNotNoticed) {
    const auto source = makeKdeWindowSource();
    ASSERT_TRUE(source) << desktop_->logs();
    auto shown = host(300, 200, "released host");
    const auto windows = windowsOf(*source, shown->pid());
    ASSERT_EQ(windows.size(), 1u);
    Notice notice;
    source->open(windows[0].id, notice.hook()).reset();
    shown->exit();
    // Listing again waits for everything KWin sent until now, the window's end among it.
    EXPECT_TRUE(windowsOf(*source, shown->pid()).empty());
    EXPECT_EQ(notice.count(), 0);
}

// Runs after the shared desktop has gone: it needs one of its own to lose.
TEST(KdeWindowSourceLosingKwin, StreamsAreNoticedNothingIsListedUntilKwinIsBack) {
    KdeDesktop desktop({.grantedPrograms = {std::filesystem::read_symlink("/proc/self/exe")}});
    desktop.enter();
    const auto source = makeKdeWindowSource();
    ASSERT_TRUE(source) << desktop.logs();
    WaylandHost shown(desktop.environment(), {});
    const auto windows = source->windows();
    ASSERT_TRUE(windows.has_value());
    const auto window = std::find_if(windows->begin(), windows->end(),
                                     [&](const SourceWindow& w) { return w.pid == shown.pid(); });
    ASSERT_NE(window, windows->end());
    Notice notice;
    auto stream = source->open(window->id, notice.hook());

    desktop.killCompositor();
    EXPECT_TRUE(notice.waitFor(1));
    EXPECT_FALSE(source->windows().has_value());
    EXPECT_FALSE(source->preflight());
    EXPECT_THROW(source->open(window->id, [] {}), PlatformError);
    stream.reset();
    EXPECT_EQ(notice.count(), 1);

    // Started again, KWin is found again; ids of the old listing name nothing in the new one.
    desktop.restartCompositor();
    WaylandHost again(desktop.environment(), {});
    const auto relisted = source->windows();
    ASSERT_TRUE(relisted.has_value()) << desktop.logs();
    ASSERT_EQ(relisted->size(), 1u);
    EXPECT_EQ(relisted->front().pid, again.pid());
    EXPECT_GT(relisted->front().id, window->id);
    EXPECT_TRUE(source->preflight());
    EXPECT_GT(source->open(relisted->front().id, [] {})->nodeId(), 0u);
}

// WAYLAND_DISPLAY set to `name` for the life of the object.
class WaylandDisplayNamed {
  public:
    explicit WaylandDisplayNamed(const std::string& name) {
        if (const char* saved = std::getenv("WAYLAND_DISPLAY")) {
            saved_ = saved;
        }
        ::setenv("WAYLAND_DISPLAY", name.c_str(), 1);
    }
    ~WaylandDisplayNamed() {
        if (saved_) {
            ::setenv("WAYLAND_DISPLAY", saved_->c_str(), 1);
        } else {
            ::unsetenv("WAYLAND_DISPLAY");
        }
    }

  private:
    std::optional<std::string> saved_;
};

TEST(KdeWindowSourceWithoutKwin, NoCompositorOrOneThatNeverAnswersIsNoSource) {
    {
        WaylandDisplayNamed absent("kelm-no-such-compositor");
        EXPECT_EQ(makeKdeWindowSource(), nullptr);
    }
    // A socket that takes connections into its backlog and never serves them: a compositor that
    // hangs. The source gives up in its bounded time.
    const auto path = std::filesystem::temp_directory_path() /
                      ("kelm-stuck-compositor-" + std::to_string(::getpid()));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int stuck = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(stuck, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(stuck, 4), 0);
    {
        WaylandDisplayNamed hanging(path.string());  // a path: libwayland takes it as it is
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(makeKdeWindowSource(), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    }
    ::close(stuck);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace kelm::platform::wayland
