// The Wayland platform over a window source of the test's own, whose streams are video source
// nodes on a PipeWire daemon of the test's own.
#include "platform/wayland/wayland_platform.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "pipewire_daemon.h"
#include "pipewire_producer.h"
#include "platform/wayland/wayland_errors.h"

namespace kelm::waylandtest {
namespace {

using namespace kelm::platform;
using platform::wayland::SourceWindow;
using platform::wayland::WindowClosedNotice;
using platform::wayland::WindowStream;
using namespace std::chrono_literals;

constexpr auto kWait = std::chrono::seconds(20);

std::uint32_t pixelOf(int x, int y, int seed) {
    return 0xff000000u | static_cast<std::uint32_t>((x * 3 + seed) & 0xff) |
           static_cast<std::uint32_t>((y * 5 + seed) & 0xff) << 8;
}

// A window source whose windows are the test's producers.
class TestSource : public platform::wayland::WindowSource {
  public:
    struct Window {
        SourceWindow info;
        PipeWireProducer* producer = nullptr;  // nothing: opening it fails
    };

    void set(std::vector<Window> windows) {
        std::lock_guard guard(lock_);
        windows_ = std::move(windows);
    }
    void setGranted(bool granted) {
        std::lock_guard guard(lock_);
        granted_ = granted;
    }
    // Calls the closed notices of every open stream, as a compositor whose windows went.
    void closeAll() {
        std::vector<WindowClosedNotice> notices;
        {
            std::lock_guard guard(lock_);
            for (auto& [id, notice] : notices_) {
                notices.push_back(notice);
            }
        }
        for (auto& notice : notices) {
            notice();
        }
    }
    int open() const {
        std::lock_guard guard(lock_);
        return static_cast<int>(notices_.size());
    }
    // How many streams were opened in all.
    int opens() const {
        std::lock_guard guard(lock_);
        return opened_;
    }

    bool preflight() override {
        std::lock_guard guard(lock_);
        return granted_;
    }
    bool request() override { return preflight(); }
    std::optional<std::vector<SourceWindow>> windows() override {
        std::lock_guard guard(lock_);
        if (!granted_) {
            return std::nullopt;
        }
        std::vector<SourceWindow> list;
        for (const Window& window : windows_) {
            list.push_back(window.info);
        }
        return list;
    }
    std::unique_ptr<WindowStream> open(WindowId id, WindowClosedNotice closed) override {
        std::lock_guard guard(lock_);
        for (const Window& window : windows_) {
            if (window.info.id == id && window.producer) {
                const int key = ++opened_;
                notices_[key] = std::move(closed);
                return std::make_unique<Stream>(*this, key, window.producer->nodeId());
            }
        }
        throw PlatformError(platform::wayland::kWaylandErrorDomain, 3, "no such window");
    }

  private:
    struct Stream : WindowStream {
        Stream(TestSource& source, int key, std::uint32_t node)
            : source_(source), key_(key), node_(node) {}
        ~Stream() override {
            std::lock_guard guard(source_.lock_);
            source_.notices_.erase(key_);
        }
        int pipewireFd() const override { return -1; }
        std::uint32_t nodeId() const override { return node_; }

        TestSource& source_;
        int key_;
        std::uint32_t node_;
    };

    mutable std::mutex lock_;
    bool granted_ = true;
    std::vector<Window> windows_;
    std::map<int, WindowClosedNotice> notices_;
    int opened_ = 0;
};

// Receives a stream's samples and its stop notice.
class Receiver : public StreamOutput, public StreamDelegate {
  public:
    void streamDidOutputSampleBuffer(Stream&, const SampleBufferRef& sample,
                                     StreamOutputType) override {
        std::lock_guard guard(lock_);
        const auto status = static_cast<FrameStatus>(*sample->attachments->front().status);
        if (status == FrameStatus::complete) {
            frames_.push_back(sample->imageBuffer);
        } else if (status == FrameStatus::idle) {
            ++idles_;
        }
        changed_.notify_all();
    }
    void streamDidStopWithError(Stream&, const PlatformError& error) override {
        std::lock_guard guard(lock_);
        stops_.push_back(error.description());
        changed_.notify_all();
    }

    PixelBufferRef frame(std::size_t count, std::chrono::milliseconds wait = kWait) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, wait, [&] { return frames_.size() >= count; });
        return frames_.size() >= count ? frames_[count - 1] : nullptr;
    }
    bool idleAfter(int idles) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kWait, [&] { return idles_ > idles; });
    }
    bool stopped() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kWait, [&] { return !stops_.empty(); });
    }
    int idles() {
        std::lock_guard guard(lock_);
        return idles_;
    }
    std::size_t stops() {
        std::lock_guard guard(lock_);
        return stops_.size();
    }
    std::size_t frames() {
        std::lock_guard guard(lock_);
        return frames_.size();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<PixelBufferRef> frames_;
    int idles_ = 0;
    std::vector<std::string> stops_;
};

ShareableContent contentOf(Platform& platform, std::optional<ProcessId> pid,
                           bool onScreenOnly = true) {
    std::optional<Result<ShareableContent>> answer;
    auto complete = [&](Result<ShareableContent> content) { answer = std::move(content); };
    if (pid) {
        platform.getShareableContentOfProcess(*pid, true, onScreenOnly, complete);
    } else {
        platform.getShareableContent(true, onScreenOnly, complete);
    }
    EXPECT_TRUE(answer && std::holds_alternative<ShareableContent>(*answer));
    return answer ? std::get<ShareableContent>(*answer) : ShareableContent{};
}

ContentFilter filterOf(const ShareableContent& content, std::size_t window) {
    return {content.displays.at(window), {}, {}};
}

class WaylandPlatformTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        daemon_ = new PipeWireDaemon();
        daemon_->useInThisProcess();
    }
    static void TearDownTestSuite() {
        delete daemon_;
        daemon_ = nullptr;
    }

    // A kept stream that ended by itself is torn down on a thread of its own: that is over
    // before the next test's producers come and go (TSan does not see the loader's own lock
    // between two threads that unload PipeWire's modules).
    void TearDown() override {
        platform_->releaseCaptureSessions();
        for (int i = 0; i < 500 && source_->open() != 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(source_->open(), 0);
    }

    std::shared_ptr<TestSource> source_ = std::make_shared<TestSource>();
    // A screenshot's stream is kept far longer than any test takes: only the tests of that
    // keeping see it end by itself.
    PlatformRef platform_ = platform::wayland::makeWaylandPlatform(source_, std::chrono::hours(1));
    static PipeWireDaemon* daemon_;
};

PipeWireDaemon* WaylandPlatformTest::daemon_ = nullptr;

TEST_F(WaylandPlatformTest, EachWindowIsADisplayOfItsOwnFarFromAnyXScreen) {
    const ProcessId self = ::getpid();
    SourceWindow a{1, self, 800, 600, "a", "app", true, 0, 2};
    SourceWindow b{2, self, 300, 200, "b", "app", true, 0, 1};
    SourceWindow hidden{3, self, 300, 200, "c", "app", false, 0, 1};
    source_->set({{a}, {b}, {hidden}});
    const ShareableContent content = contentOf(*platform_, std::nullopt);
    ASSERT_EQ(content.windows.size(), 2u);
    ASSERT_EQ(content.displays.size(), 2u);
    ASSERT_EQ(content.applications.size(), 1u);
    EXPECT_EQ(content.applications[0].processID, self);
    for (std::size_t i = 0; i < 2; ++i) {
        const ShareableWindow& window = content.windows[i];
        const ShareableDisplay& display = content.displays[i];
        EXPECT_EQ(window.windowID & platform::wayland::kWaylandIdMark,
                  platform::wayland::kWaylandIdMark);
        EXPECT_EQ(window.frame, display.frame);
        EXPECT_LE(display.frame.maxX(), -32768);
        EXPECT_EQ(window.owningApplication->processID, self);
    }
    EXPECT_EQ(overlap(content.displays[0].frame, content.displays[1].frame), 0);
    EXPECT_EQ(content.windows[0].frame.width, 800);
    // The scale is the window buffer's.
    EXPECT_EQ(platform_->displayMode(content.displays[0].displayID), (DisplayMode{800, 1600}));
    EXPECT_EQ(platform_->displayBounds(content.displays[1].displayID), content.displays[1].frame);
    EXPECT_EQ(platform_->displayBounds(7), PointRect{});
    const auto meeting = platform_->displaysWithRect(content.windows[1].frame, 16);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(*meeting, std::vector<DisplayId>{content.displays[1].displayID});
    EXPECT_FALSE(platform_->windowListImageFunction());
    // All windows when asked for those off screen too.
    EXPECT_EQ(contentOf(*platform_, std::nullopt, false).windows.size(), 3u);
}

TEST_F(WaylandPlatformTest, AWindowOfNobodyKnownStandsForARunningProcessAskedAbout) {
    source_->set({{SourceWindow{1, std::nullopt, 640, 480, "granted", "app", true, 0, 1}}});
    // Without a process it has no owner; asked for a running one, it is that process's.
    EXPECT_FALSE(contentOf(*platform_, std::nullopt).windows.at(0).owningApplication);
    const ShareableContent mine = contentOf(*platform_, ::getpid());
    ASSERT_EQ(mine.applications.size(), 1u);
    EXPECT_EQ(mine.windows.at(0).owningApplication->processID, ::getpid());
    // A process that does not run gets nothing.
    pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    EXPECT_TRUE(contentOf(*platform_, gone).applications.empty());
}

TEST_F(WaylandPlatformTest, PermissionAndListingAreTheSources) {
    source_->setGranted(false);
    EXPECT_FALSE(platform_->preflightScreenCaptureAccess());
    EXPECT_FALSE(platform_->requestScreenCaptureAccess());
    std::optional<Result<ShareableContent>> answer;
    platform_->getShareableContentOfProcess(::getpid(), true, true,
                                            [&](auto content) { answer = std::move(content); });
    ASSERT_TRUE(answer);
    EXPECT_TRUE(std::holds_alternative<PlatformError>(*answer));
    source_->setGranted(true);
    EXPECT_TRUE(platform_->preflightScreenCaptureAccess());
}

TEST_F(WaylandPlatformTest, AStreamHandsOutEachFrameCompleteAndQuietTicksIdle) {
    PipeWireProducer producer({200, 100, false, 0, PipeWireProducer::Crop{10, 20, 120, 60}});
    source_->set({{SourceWindow{4, ::getpid(), 120, 60, "w", "app", true, 0, 1}, &producer}});
    const auto receiver = std::make_shared<Receiver>();
    const ShareableContent content = contentOf(*platform_, std::nullopt);
    StreamRef stream =
        platform_->createStream(filterOf(content, 0), StreamConfiguration{}, receiver);
    stream->addStreamOutput(receiver, StreamOutputType::screen);
    std::optional<PlatformError> started = PlatformError("test", 0, "not called");
    stream->startCapture([&](std::optional<PlatformError> error) { started = std::move(error); });
    ASSERT_FALSE(started) << started->description();
    ASSERT_TRUE(producer.awaitStreaming(kWait)) << daemon_->logs();
    // The first frames after connecting may be lost: the producer draws again until one came.
    ASSERT_TRUE(producer.sendUntil([](int x, int y) { return pixelOf(x, y, 1); },
                                   [&](auto wait) { return receiver->frame(1, wait) != nullptr; }));
    const PixelBufferRef frame = receiver->frame(1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width(), 120);
    EXPECT_EQ(frame->height(), 60);
    std::uint32_t corner;
    std::memcpy(&corner, frame->baseAddress(), 4);
    EXPECT_EQ(corner & 0xffffff, pixelOf(10, 20, 1) & 0xffffff);
    EXPECT_TRUE(receiver->idleAfter(receiver->idles()));
    const std::size_t frames = receiver->frames();

    // Once stopped, nothing more comes, not even a stop notice.
    stream->stopCapture([](auto) {});
    EXPECT_EQ(source_->open(), 0);
    // No consumer is linked any more: the frame may not even leave the producer.
    producer.send([](int x, int y) { return pixelOf(x, y, 2); }, 200ms);
    EXPECT_EQ(receiver->frames(), frames);
    EXPECT_EQ(receiver->stops(), 0u);
}

TEST_F(WaylandPlatformTest, TheSourceClosingTheWindowOrTheNodeGoingStopsTheStreamOnce) {
    for (const bool closedBySource : {true, false}) {
        SCOPED_TRACE(closedBySource ? "closed by the source" : "node removed");
        auto producer = std::make_unique<PipeWireProducer>(
            PipeWireProducer::Options{64, 48, false, 0, std::nullopt});
        source_->set(
            {{SourceWindow{5, ::getpid(), 64, 48, "w", "app", true, 0, 1}, producer.get()}});
        const auto receiver = std::make_shared<Receiver>();
        StreamRef stream = platform_->createStream(filterOf(contentOf(*platform_, std::nullopt), 0),
                                                   StreamConfiguration{}, receiver);
        stream->addStreamOutput(receiver, StreamOutputType::screen);
        stream->startCapture([](auto error) { ASSERT_FALSE(error); });
        ASSERT_TRUE(producer->awaitStreaming(kWait));
        ASSERT_TRUE(
            producer->sendUntil([](int x, int y) { return pixelOf(x, y, 3); },
                                [&](auto wait) { return receiver->frame(1, wait) != nullptr; }));
        if (closedBySource) {
            source_->closeAll();
        } else {
            producer.reset();
        }
        EXPECT_TRUE(receiver->stopped());
        source_->closeAll();  // a second word of the end is no second notice
        stream.reset();
        EXPECT_EQ(receiver->stops(), 1u);
        // What the stream held is let go of.
        for (int i = 0; i < 200 && source_->open() != 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(source_->open(), 0);
    }
}

TEST_F(WaylandPlatformTest, AScreenshotIsTheFirstFrameOfAStreamOfItsOwn) {
    PipeWireProducer producer({96, 64, true, 0, std::nullopt});
    source_->set({{SourceWindow{6, ::getpid(), 96, 64, "w", "app", true, 0, 1}, &producer},
                  {SourceWindow{7, ::getpid(), 96, 64, "gone", "app", true, 0, 1}, nullptr}});
    const ShareableContent content = contentOf(*platform_, std::nullopt);
    std::mutex lock;
    std::condition_variable answered;
    std::vector<Result<SampleBufferRef>> answers;
    auto complete = [&](Result<SampleBufferRef> answer) {
        std::lock_guard guard(lock);
        answers.push_back(std::move(answer));
        answered.notify_all();
    };
    platform_->captureScreenshot(filterOf(content, 0), StreamConfiguration{}, complete);
    // A window the source cannot open answers its error.
    platform_->captureScreenshot(filterOf(content, 1), StreamConfiguration{}, complete);
    ASSERT_TRUE(producer.awaitStreaming(kWait));
    ASSERT_TRUE(producer.sendUntil([](int x, int y) { return pixelOf(x, y, 4); },
                                   [&](auto wait) {
                                       std::unique_lock guard(lock);
                                       return answered.wait_for(
                                           guard, wait, [&] { return answers.size() == 2; });
                                   }));
    std::unique_lock guard(lock);
    int frames = 0;
    for (const auto& answer : answers) {
        if (const auto* sample = std::get_if<SampleBufferRef>(&answer)) {
            ++frames;
            ASSERT_NE((*sample)->imageBuffer, nullptr);
            EXPECT_EQ((*sample)->imageBuffer->width(), 96);
            EXPECT_EQ(static_cast<FrameStatus>(*(*sample)->attachments->front().status),
                      FrameStatus::complete);
        } else {
            EXPECT_EQ(std::get<PlatformError>(answer).description(), "no such window");
        }
    }
    EXPECT_EQ(frames, 1);
    guard.unlock();
    // Its stream is kept for the next screenshot, until the platform is told to let go: at
    // once, or as soon as the capture that answered last has finished with it.
    EXPECT_EQ(source_->open(), 1);
    platform_->releaseCaptureSessions();
    for (int i = 0; i < 500 && source_->open() != 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(source_->open(), 0);
}

// The answers of screenshots asked one at a time.
class Screenshots {
  public:
    Screenshots(Platform& platform, ContentFilter filter)
        : platform_(platform), filter_(std::move(filter)) {}

    void ask() {
        platform_.captureScreenshot(filter_, StreamConfiguration{}, [this](auto answer) {
            std::lock_guard guard(lock_);
            answers_.push_back(std::move(answer));
            answered_.notify_all();
        });
    }
    // The corner pixel of the newest answer once `count` have come within `wait`; nothing
    // before, or when that answer is an error.
    std::optional<std::uint32_t> corner(std::size_t count, std::chrono::milliseconds wait) {
        std::unique_lock guard(lock_);
        if (!answered_.wait_for(guard, wait, [&] { return answers_.size() >= count; })) {
            return std::nullopt;
        }
        const auto* sample = std::get_if<SampleBufferRef>(&answers_.back());
        if (!sample || !(*sample)->imageBuffer) {
            return std::nullopt;
        }
        std::uint32_t pixel;
        std::memcpy(&pixel, (*sample)->imageBuffer->baseAddress(), 4);
        return pixel & 0xffffff;
    }
    bool answered(std::size_t count, std::chrono::milliseconds wait) {
        std::unique_lock guard(lock_);
        return answered_.wait_for(guard, wait, [&] { return answers_.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard guard(lock_);
        return answers_.size();
    }
    // Whether a screenshot comes to show the producer's frames drawn with `seed`: one is asked
    // (so that a stream of the window runs), the frame sent again and again, and another asked
    // whenever one answered with anything else.
    bool shows(PipeWireProducer& producer, int seed) {
        std::size_t asked = count() + 1;
        ask();
        return producer.sendUntil([seed](int x, int y) { return pixelOf(x, y, seed); },
                                  [&](auto wait) {
                                      if (corner(asked, wait) == (pixelOf(0, 0, seed) & 0xffffff)) {
                                          return true;
                                      }
                                      if (count() >= asked) {
                                          asked = count() + 1;
                                          ask();
                                      }
                                      return false;
                                  });
    }

  private:
    Platform& platform_;
    ContentFilter filter_;
    std::mutex lock_;
    std::condition_variable answered_;
    std::vector<Result<SampleBufferRef>> answers_;
};

TEST_F(WaylandPlatformTest, AScreenshotsStreamAnswersTheNextScreenshotsOfItsWindowUntilItEnds) {
    auto producer = std::make_unique<PipeWireProducer>(
        PipeWireProducer::Options{96, 64, true, 0, std::nullopt});
    source_->set({{SourceWindow{9, ::getpid(), 96, 64, "w", "app", true, 0, 1}, producer.get()}});
    Screenshots shots(*platform_, filterOf(contentOf(*platform_, std::nullopt), 0));
    ASSERT_TRUE(shots.shows(*producer, 1));
    EXPECT_EQ(source_->opens(), 1);

    // The window changes: the kept stream brings the change, and no second stream is opened.
    ASSERT_TRUE(shots.shows(*producer, 2));
    EXPECT_EQ(source_->opens(), 1);
    EXPECT_EQ(source_->open(), 1);

    // The desktop closes the window's stream: it is let go of, and the next screenshot opens
    // anew rather than answering what the closed one held.
    source_->closeAll();
    for (int i = 0; i < 500 && source_->open() != 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(source_->open(), 0);
    ASSERT_TRUE(shots.shows(*producer, 3));
    EXPECT_EQ(source_->opens(), 2);

    // The producer pauses, as the compositor does when the window goes before it closes the
    // session: once the kept stream has heard it (a screenshot asked just before may still get
    // the frame it holds), it is let go of and a stream is opened anew, which answers no frame.
    producer->setActive(false);
    for (int i = 0; i < 100 && source_->opens() < 3; ++i) {
        const std::size_t before = shots.count();
        shots.ask();
        ASSERT_TRUE(shots.answered(before + 1, kWait));
    }
    EXPECT_EQ(source_->opens(), 3);
    EXPECT_NE(shots.corner(shots.count(), kWait), pixelOf(0, 0, 3) & 0xffffff);
    producer->setActive(true);
    ASSERT_TRUE(shots.shows(*producer, 4));

    // The producer goes: the stream fails, and is let go of.
    source_->set({});
    producer.reset();
    for (int i = 0; i < 500 && source_->open() != 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(source_->open(), 0);
}

TEST_F(WaylandPlatformTest, AScreenshotsStreamIsLetGoOfOnceItsWindowIsNotCapturedForAWhile) {
    const PlatformRef platform = platform::wayland::makeWaylandPlatform(source_, 20ms);
    PipeWireProducer producer({96, 64, true, 0, std::nullopt});
    source_->set({{SourceWindow{10, ::getpid(), 96, 64, "w", "app", true, 0, 1}, &producer}});
    Screenshots shots(*platform, filterOf(contentOf(*platform, std::nullopt), 0));
    ASSERT_TRUE(shots.shows(producer, 1));
    for (int i = 0; i < 500 && source_->open() != 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(source_->open(), 0);
}

// The compositor streams the window at 1.5 pixels per point, though the source says 1. Asked
// for the window's display mode, the platform takes a frame: the mode is in that ratio,
// exactly, and that frame is the screenshot that follows.
TEST_F(WaylandPlatformTest, TheScaleIsWhatTheWindowsFramesShow) {
    PipeWireProducer producer({96, 64, true, 0, std::nullopt});
    SourceWindow window{6, ::getpid(), 64, 42, "w", "app", true, 0, 1};
    source_->set({{window, &producer}});
    const ShareableContent content = contentOf(*platform_, std::nullopt);
    const DisplayId display = content.displays.at(0).displayID;

    std::atomic<bool> answered{false};
    std::optional<DisplayMode> mode;
    std::thread asking([&] {
        mode = platform_->displayMode(display);
        answered = true;
    });
    ASSERT_TRUE(producer.awaitStreaming(kWait));
    const bool sent =
        producer.sendUntil([](int x, int y) { return pixelOf(x, y, 2); },
                           [&](auto wait) {
                               const auto until = std::chrono::steady_clock::now() + wait;
                               while (!answered && std::chrono::steady_clock::now() < until) {
                                   std::this_thread::sleep_for(1ms);
                               }
                               return answered.load();
                           });
    asking.join();
    ASSERT_TRUE(sent);
    ASSERT_TRUE(mode);
    EXPECT_EQ(static_cast<double>(mode->pixelWidth) / static_cast<double>(mode->width), 1.5);

    // The screenshot right after is the frame measured: no stream of its own.
    std::optional<Result<SampleBufferRef>> shot;
    platform_->captureScreenshot(filterOf(content, 0), StreamConfiguration{},
                                 [&](Result<SampleBufferRef> frame) { shot = std::move(frame); });
    ASSERT_TRUE(shot && std::holds_alternative<SampleBufferRef>(*shot));
    const auto& image = std::get<SampleBufferRef>(*shot)->imageBuffer;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 96);

    // Its frames cannot be had now: the last one's scale stands while the window keeps its
    // size; resized, it is what the source says.
    source_->set({{window, nullptr}});
    contentOf(*platform_, std::nullopt);
    EXPECT_EQ(platform_->displayMode(display), mode);
    window.width = 80;
    source_->set({{window, nullptr}});
    contentOf(*platform_, std::nullopt);
    EXPECT_EQ(platform_->displayMode(display), (DisplayMode{80, 80}));
}

// A size the source measured from a frame itself (a portal that does not say it) may be older
// than the window's frames: the frames are in points, and nothing is streamed to measure them.
TEST_F(WaylandPlatformTest, ASizeMeasuredFromAFrameMeasuresNoScale) {
    PipeWireProducer producer({96, 64, true, 0, std::nullopt});
    SourceWindow window{6, ::getpid(), 64, 42, "w", "app", true, 0, 1};
    window.sizeFromFrames = true;
    source_->set({{window, &producer}});
    const ShareableContent content = contentOf(*platform_, std::nullopt);
    EXPECT_EQ(platform_->displayMode(content.displays.at(0).displayID), (DisplayMode{64, 64}));
    EXPECT_FALSE(producer.awaitStreaming(200ms));
}

TEST_F(WaylandPlatformTest, AOneShotGrabOfAStreamedWindowTakesTheStreamsFrame) {
    PipeWireProducer producer({80, 60, false, 0, std::nullopt});
    source_->set({{SourceWindow{8, ::getpid(), 80, 60, "w", "app", true, 0, 1}, &producer}});
    const ShareableContent content = contentOf(*platform_, std::nullopt);
    const auto receiver = std::make_shared<Receiver>();
    StreamRef stream =
        platform_->createStream(filterOf(content, 0), StreamConfiguration{}, receiver);
    stream->addStreamOutput(receiver, StreamOutputType::screen);
    stream->startCapture([](auto error) { ASSERT_FALSE(error); });

    // Asked before the stream's first frame, the grab waits for it rather than opening a
    // second stream of the window.
    std::mutex lock;
    std::condition_variable answered;
    std::optional<Result<SampleBufferRef>> answer;
    platform_->captureScreenshot(filterOf(content, 0), StreamConfiguration{}, [&](auto result) {
        std::lock_guard guard(lock);
        answer = std::move(result);
        answered.notify_all();
    });
    ASSERT_TRUE(producer.awaitStreaming(kWait));
    ASSERT_TRUE(producer.sendUntil([](int x, int y) { return pixelOf(x, y, 5); },
                                   [&](auto wait) { return receiver->frame(1, wait) != nullptr; }));
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(answered.wait_for(guard, kWait, [&] { return answer.has_value(); }));
        const auto* sample = std::get_if<SampleBufferRef>(&*answer);
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ((*sample)->imageBuffer, receiver->frame(1));
    }
    EXPECT_EQ(source_->open(), 1);

    // Once the stream has stopped, a grab opens a stream of its own.
    stream->stopCapture([](auto) {});
    answer.reset();
    platform_->captureScreenshot(filterOf(content, 0), StreamConfiguration{}, [&](auto result) {
        std::lock_guard guard(lock);
        answer = std::move(result);
        answered.notify_all();
    });
    ASSERT_TRUE(producer.sendUntil([](int x, int y) { return pixelOf(x, y, 6); },
                                   [&](auto wait) {
                                       std::unique_lock guard(lock);
                                       return answered.wait_for(guard, wait,
                                                                [&] { return answer.has_value(); });
                                   }));
    std::lock_guard guard(lock);
    ASSERT_TRUE(std::holds_alternative<SampleBufferRef>(*answer));
    EXPECT_NE(std::get<SampleBufferRef>(*answer)->imageBuffer, receiver->frame(1));
}

}  // namespace
}  // namespace kelm::waylandtest
