// The PipeWire consumer against a real daemon, fed by a video source node of the test's own.
#include "platform/wayland/pipewire_stream.h"
#include "platform/wayland/window_source.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "pipewire_daemon.h"
#include "pipewire_producer.h"

namespace kelm::waylandtest {
namespace {

using platform::PixelBufferRef;
using platform::PlatformError;
using platform::wayland::PipeWireStream;
using namespace std::chrono_literals;

constexpr auto kTick = std::chrono::milliseconds(20);
constexpr auto kWait = std::chrono::seconds(20);

// A picture that differs at every pixel and from one frame (`seed`) to the next.
std::uint32_t pixelOf(int x, int y, int seed) {
    return 0xff000000u | static_cast<std::uint32_t>((x * 7 + seed) & 0xff) |
           static_cast<std::uint32_t>((y * 5 + seed * 3) & 0xff) << 8 |
           static_cast<std::uint32_t>((x + y + seed * 11) & 0xff) << 16;
}

// What a stream handed out, waited for by the test.
class Sink {
  public:
    PipeWireStream::Handlers handlers() {
        return {[this](PixelBufferRef frame) {
                    std::lock_guard guard(lock_);
                    frames_.push_back(std::move(frame));
                    changed_.notify_all();
                },
                [this] {
                    std::lock_guard guard(lock_);
                    ++idles_;
                    changed_.notify_all();
                },
                [this](const PlatformError& error) {
                    std::lock_guard guard(lock_);
                    failures_.push_back(error.description());
                    changed_.notify_all();
                },
                {}};
    }

    // The count-th frame (from 1), once it has come.
    PixelBufferRef frame(std::size_t count, std::chrono::milliseconds wait = kWait) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, wait, [&] { return frames_.size() >= count; });
        return frames_.size() >= count ? frames_[count - 1] : nullptr;
    }
    // The newest frame, once it is one that `wanted` accepts.
    template <class Wanted>
    PixelBufferRef newestWhen(const Wanted& wanted, std::chrono::milliseconds wait = kWait) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, wait, [&] { return !frames_.empty() && wanted(frames_.back()); });
        return !frames_.empty() && wanted(frames_.back()) ? frames_.back() : nullptr;
    }
    bool idleAfter(int idles) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kWait, [&] { return idles_ > idles; });
    }
    bool failed() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kWait, [&] { return !failures_.empty(); });
    }
    std::size_t frames() {
        std::lock_guard guard(lock_);
        return frames_.size();
    }
    int idles() {
        std::lock_guard guard(lock_);
        return idles_;
    }
    std::size_t failures() {
        std::lock_guard guard(lock_);
        return failures_.size();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<PixelBufferRef> frames_;
    int idles_ = 0;
    std::vector<std::string> failures_;
};

// Counts the pixels of `frame` that differ from the producer's picture `seed` seen through the
// crop at (left, top).
int mismatches(const PixelBufferRef& frame, int seed, int left = 0, int top = 0,
               bool withAlpha = false) {
    int wrong = 0;
    for (std::int64_t y = 0; y < frame->height(); ++y) {
        for (std::int64_t x = 0; x < frame->width(); ++x) {
            std::uint32_t got;
            std::memcpy(&got, frame->baseAddress() + y * frame->bytesPerRow() + x * 4, 4);
            const std::uint32_t mask = withAlpha ? 0xffffffffu : 0x00ffffffu;
            wrong += ((got ^ pixelOf(static_cast<int>(x) + left, static_cast<int>(y) + top, seed)) &
                      mask) != 0;
        }
    }
    return wrong;
}

// Whether a frame starts with the producer's picture `seed` seen through a crop at (left, top).
auto startsWith(int seed, int left = 0, int top = 0) {
    return [=](const PixelBufferRef& frame) {
        std::uint32_t corner;
        std::memcpy(&corner, frame->baseAddress(), 4);
        return ((corner ^ pixelOf(left, top, seed)) & 0xffffff) == 0;
    };
}

// Sends the picture `seed` until it has come through (the first frames after connecting may
// be lost), and returns the frame that shows it.
PixelBufferRef sent(PipeWireProducer& producer, Sink& sink, int seed, int left = 0, int top = 0) {
    producer.sendUntil([seed](int x, int y) { return pixelOf(x, y, seed); },
                       [&](std::chrono::milliseconds wait) {
                           return sink.newestWhen(startsWith(seed, left, top), wait) != nullptr;
                       });
    return sink.newestWhen(startsWith(seed, left, top), std::chrono::milliseconds(0));
}

class PipeWireStreamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        daemon_ = new PipeWireDaemon();
        daemon_->useInThisProcess();
    }
    static void TearDownTestSuite() {
        delete daemon_;
        daemon_ = nullptr;
    }

    // A producer and a consumer linked to it, with the first frame through.
    std::unique_ptr<PipeWireStream> connect(PipeWireProducer& producer, Sink& sink,
                                            int remoteFd = -1) {
        auto stream =
            std::make_unique<PipeWireStream>(remoteFd, producer.nodeId(), kTick, sink.handlers());
        EXPECT_TRUE(producer.awaitStreaming(kWait)) << daemon_->logs();
        return stream;
    }

    static PipeWireDaemon* daemon_;
};

PipeWireDaemon* PipeWireStreamTest::daemon_ = nullptr;

TEST_F(PipeWireStreamTest, FramesArriveWithTheProducersPixelsInEitherFormat) {
    struct Case {
        bool alpha;
        int rowPadding;
    };
    for (const Case c : {Case{false, 0}, Case{false, 64}, Case{true, 12}}) {
        SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << " padding " << c.rowPadding);
        PipeWireProducer producer({320, 200, c.alpha, c.rowPadding, std::nullopt});
        Sink sink;
        const auto stream = connect(producer, sink);
        const PixelBufferRef frame = sent(producer, sink, 1);
        ASSERT_NE(frame, nullptr) << daemon_->logs();
        EXPECT_EQ(frame->width(), 320);
        EXPECT_EQ(frame->height(), 200);
        EXPECT_EQ(frame->bytesPerRow(), 320 * 4);
        EXPECT_EQ(frame->pixelFormat(), platform::kPixelFormatBGRA);
        EXPECT_EQ(mismatches(frame, 1, 0, 0, c.alpha), 0);
    }
}

TEST_F(PipeWireStreamTest, TheCropRegionIsWhatIsHandedOut) {
    PipeWireProducer producer({400, 300, false, 0, PipeWireProducer::Crop{50, 40, 200, 100}});
    Sink sink;
    const auto stream = connect(producer, sink);
    PixelBufferRef frame = sent(producer, sink, 2, 50, 40);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width(), 200);
    EXPECT_EQ(frame->height(), 100);
    EXPECT_EQ(mismatches(frame, 2, 50, 40), 0);

    // A region reaching past the buffer is cut at its edge; without one, the whole buffer.
    producer.setCrop(PipeWireProducer::Crop{300, 250, 500, 500});
    frame = sent(producer, sink, 3, 300, 250);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width(), 100);
    EXPECT_EQ(frame->height(), 50);
    EXPECT_EQ(mismatches(frame, 3, 300, 250), 0);

    producer.setCrop(std::nullopt);
    frame = sent(producer, sink, 4);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width(), 400);
    EXPECT_EQ(mismatches(frame, 4), 0);
}

TEST_F(PipeWireStreamTest, AHeldFrameKeepsItsPixelsWhileNewFramesArrive) {
    PipeWireProducer producer({64, 48, false, 0, std::nullopt});
    Sink sink;
    const auto stream = connect(producer, sink);
    const PixelBufferRef held = sent(producer, sink, 5);
    ASSERT_NE(held, nullptr);
    // More frames than the stream has buffers, so that every buffer is written again.
    for (int seed = 6; seed < 16; ++seed) {
        ASSERT_NE(sent(producer, sink, seed), nullptr);
    }
    EXPECT_EQ(mismatches(held, 5), 0);
    EXPECT_EQ(mismatches(sink.newestWhen(startsWith(15)), 15), 0);
}

TEST_F(PipeWireStreamTest, BuffersWithoutAPictureAreNoFramesAndQuietTicksAreIdle) {
    PipeWireProducer producer({64, 48, false, 0, std::nullopt});
    Sink sink;
    const auto stream = connect(producer, sink);
    // No idle tick before the first frame: there is nothing to be idle about.
    ASSERT_TRUE(producer.sendEmpty());
    ASSERT_NE(sent(producer, sink, 7), nullptr);
    const int idlesBefore = sink.idles();
    ASSERT_TRUE(producer.sendEmpty());
    EXPECT_TRUE(sink.idleAfter(idlesBefore));
    const std::size_t frames = sink.frames();
    ASSERT_TRUE(producer.sendEmpty());
    EXPECT_TRUE(sink.idleAfter(sink.idles()));
    EXPECT_EQ(sink.frames(), frames);
    EXPECT_EQ(sink.failures(), 0u);
}

TEST_F(PipeWireStreamTest, ARemoteDescriptorServesAsTheDaemon) {
    const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = daemon_->runtimeDir() + "/pipewire-0";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    PipeWireProducer producer({64, 48, false, 0, std::nullopt});
    Sink sink;
    {
        const auto stream = connect(producer, sink, socketFd);
        const PixelBufferRef frame = sent(producer, sink, 8);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(mismatches(frame, 8), 0);
    }
    // The stream worked on a duplicate: the caller's descriptor is still its own.
    EXPECT_EQ(write(socketFd, "", 0), 0);
    close(socketFd);
}

TEST_F(PipeWireStreamTest, ANodeThatGoesAwayOrNeverWasEndsTheStream) {
    {
        auto producer = std::make_unique<PipeWireProducer>(
            PipeWireProducer::Options{64, 48, false, 0, std::nullopt});
        Sink sink;
        const auto stream = connect(*producer, sink);
        ASSERT_NE(sent(*producer, sink, 9), nullptr);
        producer.reset();
        EXPECT_TRUE(sink.failed()) << daemon_->logs();
        EXPECT_EQ(sink.failures(), 1u);
    }
    {
        Sink sink;
        const auto stream = std::make_unique<PipeWireStream>(-1, 999999, kTick, sink.handlers());
        EXPECT_TRUE(sink.failed()) << daemon_->logs();
    }
}

TEST_F(PipeWireStreamTest, AStreamDroppedInsideItsOwnHandlerEndsWithoutDeadlock) {
    PipeWireProducer producer({64, 48, false, 0, std::nullopt});
    std::mutex lock;
    std::condition_variable dropped;
    std::unique_ptr<PipeWireStream> stream;
    bool gone = false;
    PipeWireStream::Handlers handlers;
    handlers.frame = [&](PixelBufferRef) {
        std::unique_ptr<PipeWireStream> last;
        {
            std::lock_guard guard(lock);
            last = std::move(stream);
        }
        last.reset();
        std::lock_guard guard(lock);
        gone = true;
        dropped.notify_all();
    };
    // Made outside the test's lock: the handler takes it on the stream's thread, under the
    // stream's own lock.
    auto made = std::make_unique<PipeWireStream>(-1, producer.nodeId(), kTick, handlers);
    {
        std::lock_guard guard(lock);
        stream = std::move(made);
    }
    ASSERT_TRUE(producer.awaitStreaming(kWait));
    EXPECT_TRUE(producer.sendUntil([](int x, int y) { return pixelOf(x, y, 10); },
                                   [&](std::chrono::milliseconds wait) {
                                       std::unique_lock guard(lock);
                                       return dropped.wait_for(guard, wait, [&] { return gone; });
                                   }));
}

TEST_F(PipeWireStreamTest, ConnectingWithoutADaemonFails) {
    const int unconnected = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(unconnected, 0);
    Sink sink;
    // A descriptor that leads to no daemon: the stream either refuses at once or ends.
    try {
        PipeWireStream stream(unconnected, 1, kTick, sink.handlers());
        EXPECT_TRUE(sink.failed());
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.domain(), platform::wayland::kWaylandErrorDomain);
    }
    close(unconnected);
}

}  // namespace
}  // namespace kelm::waylandtest
