// Many workers using the one capture object at once, as overlapping requests do. Run under
// ThreadSanitizer too; the checks here are that nothing crashes or deadlocks and that no
// started stream is left running without an owner.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "capture_fixtures.h"
#include "manual_clock.h"
#include "runtime/timer_service.h"

namespace kelm::test {
namespace {

using namespace std::chrono_literals;

TEST(CaptureConcurrency, WarmStopStreamingAndFrameFromManyWorkers) {
    auto platform = hostPlatform();
    platform->setStreamStart(std::nullopt, scripted::Timing::after(2ms));
    platform->setWindowListImage(imagesAtScale(0.05));  // small images keep the test quick
    // A clock that stands still: no limit passes, however slow the machine, so every failure
    // counted below is a fault.
    ManualClock clock;
    runtime::TimerService timers(clock);
    auto capture = Capture::create(platform, {}, timers);

    std::atomic<bool> running{true};
    std::atomic<int> frames{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i) {
                try {
                    switch ((w + i) % 5) {
                        case 0:
                            capture->warm(w % 2 == 0 ? kPid : kOther, 20);
                            break;
                        case 1:
                            capture->stopStream();
                            break;
                        case 2:
                            capture->streaming();
                            break;
                        default: {
                            CapturedFrame frame = capture->frame(kPid);
                            if (frame.source == "stream" || frame.source == "windows") {
                                ++frames;
                            }
                        }
                    }
                } catch (...) {
                    ++unexpected;
                }
            }
        });
    }
    // The platform's side: frames and stop notices arrive while the workers run.
    std::thread platformSide([&] {
        int n = 0;
        while (running) {
            if (auto stream = platform->lastStream()) {
                if (++n % 7 == 0) {
                    stream->stopByPlatform(platform::PlatformError("test", 1, "gone"));
                } else {
                    stream->deliver(completeSample());
                }
            }
            std::this_thread::sleep_for(200us);
        }
    });
    for (auto& worker : workers) {
        worker.join();
    }
    running = false;
    platformSide.join();

    EXPECT_EQ(unexpected, 0);
    EXPECT_GT(frames, 0);
    capture->stopStream();
    EXPECT_FALSE(capture->streaming());
    const auto streams = platform->streams();
    EXPECT_FALSE(streams.empty());
    for (std::size_t i = 0; i < streams.size(); ++i) {
        // Stopped by a stop request, or forgotten after the platform's own stop notice.
        EXPECT_TRUE(streams[i]->stopCalls() >= 1 || streams[i]->stoppedByPlatform()) << i;
    }
}

}  // namespace
}  // namespace kelm::test
