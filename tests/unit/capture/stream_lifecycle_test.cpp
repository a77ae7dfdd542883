#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "base/bounded.h"
#include "capture/capture.h"
#include "capture/stream_settings.h"
#include "capture_fixtures.h"
#include "manual_clock.h"
#include "manual_timers.h"

namespace kelm::test {
namespace {

using namespace std::chrono_literals;
using platform::FrameStatus;
using platform::PlatformError;
using platform::SampleBuffer;
using platform::StreamOutputType;
using scripted::ScriptedStream;
using scripted::Timing;

class StreamLifecycle : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_ = hostPlatform();
        platform_->setStreamStart(std::nullopt);
        capture_ = Capture::create(platform_, limits(), timers_);
    }

    static constexpr auto kStartLimit = 200ms;

    static Capture::Limits limits() {
        Capture::Limits limits;
        limits.streamStart = std::chrono::duration<double>(kStartLimit).count();
        return limits;
    }

    // The pixel buffer of the frame a grab of `pid` would get from the stream, if any.
    // (kOther has no window the window server knows: its grab then fails, with no frame.)
    platform::PixelBufferRef streamedBuffer(ProcessId pid = kPid) {
        try {
            CapturedFrame frame = capture_->frame(pid);
            return frame.source == "stream" ? *frame.frame.pixelBuffer() : nullptr;
        } catch (const GrabFailure&) {
            return nullptr;
        }
    }

    // Workers still waiting on answers that never come are let go.
    void TearDown() override { platform_->dropUnanswered(); }

    // Waits for a condition that other threads make true; the bound only turns a hang into a
    // failure.
    template <class Condition>
    static bool eventually(Condition condition) {
        for (int i = 0; i < 6000 && !condition(); ++i) {
            std::this_thread::sleep_for(5ms);
        }
        return condition();
    }

    std::shared_ptr<scripted::ScriptedPlatform> platform_;
    // Outlive the capture, whose limits the clock measures and whose stop timers the timers
    // hold. Limits pass only when a test moves the clock, so starts the test holds and answers
    // itself are never ended by their limit, however slow the machine.
    ManualClock clock_;
    ManualTimers timers_{clock_};
    std::shared_ptr<Capture> capture_;
};

TEST_F(StreamLifecycle, WarmStartsAStreamOfTheTargetWithTheFixedSettings) {
    EXPECT_FALSE(capture_->streaming());
    capture_->warm(kPid, 20);
    EXPECT_TRUE(capture_->streaming());
    ASSERT_EQ(platform_->streams().size(), 1u);
    const auto stream = platform_->lastStream();
    EXPECT_EQ(stream->filter().includedApplications, std::vector{app(kPid)});
    EXPECT_EQ(stream->filter().display.displayID, kMainDisplay);
    EXPECT_EQ(stream->configuration(), streamConfiguration(3024, 1964));
    EXPECT_EQ(stream->configuration().pixelFormat, platform::kPixelFormatBGRA);
    EXPECT_EQ(stream->configuration().queueDepth, 3);
    EXPECT_EQ(stream->configuration().minimumFrameInterval, (platform::FrameInterval{1, 30}));
    EXPECT_FALSE(stream->configuration().showsCursor);
    EXPECT_EQ(stream->outputCount(), 1u);
    EXPECT_EQ(stream->startCalls(), 1);
    EXPECT_EQ(capture_->streamPid(), kPid);
    ASSERT_TRUE(capture_->target());
    EXPECT_EQ(capture_->target()->scale, 2.0);
}

TEST_F(StreamLifecycle, WarmForTheStreamingProcessOnlyReArmsTheTimer) {
    capture_->warm(kPid, 30);
    const int queries = platform_->shareableContentCalls();
    // The window has moved to another display meanwhile; the target is not resolved again.
    platform_->setShareableContent(PlatformError("test", 1, "must not be asked"));
    capture_->warm(kPid, 1);  // shorter: the stream now stops after 1 second, not 30
    EXPECT_EQ(platform_->shareableContentCalls(), queries);
    EXPECT_EQ(platform_->streams().size(), 1u);
    ASSERT_EQ(timers_.count(), 2u);
    EXPECT_EQ(timers_.delay(0), 30.0);
    EXPECT_EQ(timers_.delay(1), 1.0);
    EXPECT_FALSE(timers_.fire(0)) << "the first timer is replaced, not added to";
    EXPECT_TRUE(capture_->streaming());
    EXPECT_TRUE(timers_.fire(1));
    EXPECT_FALSE(capture_->streaming());
    EXPECT_EQ(platform_->lastStream()->stopCalls(), 1);
}

TEST_F(StreamLifecycle, SecondsBelowOneOrNotANumberKeepTheStreamOneSecond) {
    const double values[] = {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), 0.3, 2.5};
    const double armed[] = {1.0, 1.0, 1.0, 1.0, 2.5};
    for (double seconds : values) {
        capture_->warm(kPid, seconds);
    }
    ASSERT_EQ(timers_.count(), std::size(values));
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(timers_.delay(i), armed[i]) << values[i];
    }
}

TEST_F(StreamLifecycle, HugeSecondsNeitherOverflowNorStopTheStream) {
    for (double seconds : {1e308, std::numeric_limits<double>::infinity()}) {
        capture_->warm(kPid, seconds);
        EXPECT_EQ(timers_.delay(timers_.count() - 1), kLongestWaitSeconds);
        EXPECT_TRUE(capture_->streaming());
        capture_->stopStream();
        EXPECT_FALSE(capture_->streaming());
    }
}

TEST_F(StreamLifecycle, WarmForAnotherProcessStopsTheRunningStreamFirst) {
    capture_->warm(kPid, 20);
    const auto first = platform_->lastStream();
    capture_->warm(kOther, 20);
    EXPECT_EQ(first->stopCalls(), 1);
    EXPECT_EQ(capture_->streamPid(), kOther);
    EXPECT_EQ(platform_->lastStream()->filter().includedApplications, std::vector{app(kOther)});

    // If the next start fails, nothing is left running.
    platform_->setStreamStart(PlatformError("test", 5, "no"));
    EXPECT_THROW(capture_->warm(kPid, 20), PlatformError);
    EXPECT_EQ(platform_->streams()[1]->stopCalls(), 1);
    EXPECT_FALSE(capture_->streaming());
}

TEST_F(StreamLifecycle, FailedStartsStoreNothing) {
    struct Case {
        const char* name;
        std::function<void()> script;
        std::function<void()> expect;
    };
    auto expectPlatformError = [this](std::int64_t code) {
        try {
            capture_->warm(kPid, 20);
            ADD_FAILURE() << "warm succeeded";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.code(), code);
        }
    };
    auto expectFailure = [this](const GrabFailure& expected) {
        EXPECT_EQ(grabFailureOf([&] { capture_->warm(kPid, 20); }), expected);
    };
    const Case cases[] = {
        {"no permission", [this] { platform_->setPermission(false, false); },
         [&] { expectFailure(GrabFailure::permission()); }},
        {"not running", [this] { platform_->setShareableContent(platform::ShareableContent{}); },
         [&] { expectFailure(GrabFailure::notRunning()); }},
        {"output refused", [this] { platform_->setAddOutputError(PlatformError("test", 7, "x")); },
         [&] { expectPlatformError(7); }},
        {"capture declined",
         [this] {
             platform_->setStreamStart(
                 PlatformError(platform::kStreamErrorDomain, platform::kUserDeclined, "declined"));
         },
         [&] { expectPlatformError(platform::kUserDeclined); }},
        {"start never answers",
         [this] { platform_->setStreamStart(std::nullopt, Timing::never()); },
         [&] {
             EXPECT_TRUE(passLimit(clock_, kStartLimit, [&] {
                 expectFailure(GrabFailure::timeout("The screen stream"));
             }));
         }},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        capture_->warm(kOther, 20);
        c.script();
        c.expect();
        EXPECT_FALSE(capture_->streaming()) << c.name;
        EXPECT_EQ(capture_->streamPid(), kOther) << c.name;
        EXPECT_EQ(platform_->streams().front()->stopCalls(), 1) << c.name;
    }
}

TEST_F(StreamLifecycle, StreamStartingAfterItsLimitIsToldToStop) {
    platform_->setStreamStart(std::nullopt, Timing::never());
    std::thread warm([this] {
        EXPECT_EQ(grabFailureOf([&] { capture_->warm(kPid, 20); }),
                  GrabFailure::timeout("The screen stream"));
    });
    // The limit passes once the stream exists and its start is held.
    EXPECT_TRUE(eventually([&] {
        const auto last = platform_->lastStream();
        return last && last->startCalls() == 1;
    }));
    EXPECT_TRUE(clock_.awaitWaiter(clock_.now() + kStartLimit));
    clock_.advance(kStartLimit);
    warm.join();
    const auto late = platform_->lastStream();
    EXPECT_EQ(late->stopCalls(), 0);
    platform_->answerHeld();  // the start succeeds after all, too late
    EXPECT_TRUE(eventually([&] { return late->stopCalls() == 1; }));
    EXPECT_FALSE(capture_->streaming());
}

// Warms for one process that overlap share one start, and its outcome.
TEST_F(StreamLifecycle, OverlappingWarmsForOneProcessShareOneStart) {
    for (const bool fails : {false, true}) {
        TearDown();
        SetUp();
        platform_->setStreamStart(
            fails ? std::optional(PlatformError("test", 3, "refused")) : std::nullopt,
            Timing::never());
        constexpr int kWarms = 6;
        std::atomic<int> failures{0};
        std::vector<std::thread> warms;
        for (int i = 0; i < kWarms; ++i) {
            warms.emplace_back([&, i] {
                try {
                    capture_->warm(kPid, 10 + i);
                } catch (const PlatformError& error) {
                    EXPECT_EQ(error.code(), 3);
                    ++failures;
                } catch (...) {
                    ADD_FAILURE() << "unexpected failure";
                }
            });
        }
        // Every warm is under way before the one start answers: one holds the start, the
        // others wait for it to end.
        ASSERT_TRUE(eventually([&] {
            const auto last = platform_->lastStream();
            return last && last->startCalls() == 1;
        }));
        ASSERT_TRUE(
            clock_.awaitWaiter(deadlineAfter(clock_.now(), kLongestWaitSeconds), kWarms - 1));
        platform_->answerHeld();
        for (auto& warm : warms) {
            warm.join();
        }
        EXPECT_EQ(platform_->streams().size(), 1u) << fails;
        EXPECT_EQ(capture_->streaming(), !fails);
        EXPECT_EQ(failures, fails ? kWarms : 0);
        EXPECT_EQ(platform_->lastStream()->stopCalls(), fails ? 1 : 0);
    }
}

TEST_F(StreamLifecycle, OverlappingWarmsForTwoProcessesLeaveOneStreamAndStopTheOther) {
    platform_->setStreamStart(std::nullopt, Timing::after(50ms));
    std::thread other([this] { capture_->warm(kOther, 20); });
    capture_->warm(kPid, 20);
    other.join();
    const auto streams = platform_->streams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_TRUE(capture_->streaming());
    EXPECT_EQ(streams[0]->stopCalls() + streams[1]->stopCalls(), 1);
}

TEST_F(StreamLifecycle, StopStreamForgetsTheStreamButNotItsProcessOrTarget) {
    capture_->stopStream();  // nothing stored: no platform call, no failure
    EXPECT_TRUE(platform_->streams().empty());

    capture_->warm(kPid, 20);
    platform_->lastStream()->deliver(completeSample());
    capture_->stopStream();
    EXPECT_FALSE(capture_->streaming());
    EXPECT_EQ(platform_->lastStream()->stopCalls(), 1);
    EXPECT_EQ(capture_->streamPid(), kPid);
    EXPECT_TRUE(capture_->target());
    capture_->stopStream();
    EXPECT_EQ(platform_->lastStream()->stopCalls(), 1);
}

TEST_F(StreamLifecycle, OnlyCompleteScreenSamplesWithAnImageReplaceTheLatestFrame) {
    capture_->warm(kPid, 20);
    const auto stream = platform_->lastStream();
    const auto kept = scripted::ScriptedPixelBuffer::make(8, 8);
    stream->deliver(platform::makeSample(kept, FrameStatus::complete));
    const auto other = scripted::ScriptedPixelBuffer::make(8, 8);

    auto withAttachments = [&](std::optional<std::vector<platform::SampleAttachments>> list) {
        auto sample = std::make_shared<SampleBuffer>();
        sample->attachments = std::move(list);
        sample->imageBuffer = other;
        return sample;
    };
    auto invalid =
        std::make_shared<SampleBuffer>(*platform::makeSample(other, FrameStatus::complete));
    invalid->valid = false;
    auto imageless =
        std::make_shared<SampleBuffer>(*platform::makeSample(nullptr, FrameStatus::complete));
    struct Case {
        const char* name;
        platform::SampleBufferRef sample;
        StreamOutputType type = StreamOutputType::screen;
    };
    const Case cases[] = {
        {"audio output", platform::makeSample(other, FrameStatus::complete),
         StreamOutputType::audio},
        {"invalid", invalid},
        {"no attachments", withAttachments(std::nullopt)},
        {"empty attachments", withAttachments(std::vector<platform::SampleAttachments>{})},
        {"no status", withAttachments(std::vector<platform::SampleAttachments>{{std::nullopt}})},
        {"idle", platform::makeSample(other, FrameStatus::idle)},
        {"blank", platform::makeSample(other, FrameStatus::blank)},
        {"suspended", platform::makeSample(other, FrameStatus::suspended)},
        {"started", platform::makeSample(other, FrameStatus::started)},
        {"stopped", platform::makeSample(other, FrameStatus::stopped)},
        {"unknown status", withAttachments(std::vector<platform::SampleAttachments>{{99}})},
        {"no image", imageless},
        {"null sample", nullptr},
    };
    for (const Case& c : cases) {
        capture_->streamDidOutputSampleBuffer(*stream, c.sample, c.type);
        EXPECT_EQ(streamedBuffer(), kept) << c.name;
    }
    // The status of the first attachment decides; and only the stored stream's frames count.
    const auto later = scripted::ScriptedPixelBuffer::make(8, 8);
    capture_->streamDidOutputSampleBuffer(
        *stream, withAttachments(std::vector<platform::SampleAttachments>{{0}, {1}}),
        StreamOutputType::screen);
    EXPECT_EQ(streamedBuffer(), other);
    ScriptedStream stranger({}, {}, {}, {}, {}, Timing::immediately(), nullptr);
    capture_->streamDidOutputSampleBuffer(
        stranger, platform::makeSample(later, FrameStatus::complete), StreamOutputType::screen);
    EXPECT_EQ(streamedBuffer(), other);
}

TEST_F(StreamLifecycle, StopNoticeOfTheStoredStreamForgetsIt) {
    capture_->warm(kPid, 1);
    const auto stream = platform_->lastStream();
    stream->deliver(completeSample());
    stream->stopByPlatform(PlatformError(platform::kStreamErrorDomain, -3815, "gone"));
    EXPECT_FALSE(capture_->streaming());
    EXPECT_EQ(streamedBuffer(), nullptr);
    EXPECT_EQ(capture_->streamPid(), kPid);
    EXPECT_TRUE(capture_->target());
    // The timer stays armed and later finds nothing to stop.
    EXPECT_TRUE(timers_.fire(0));
    EXPECT_EQ(stream->stopCalls(), 0);
}

TEST_F(StreamLifecycle, StopNoticeOfAStreamNoLongerStoredChangesNothing) {
    capture_->warm(kOther, 20);
    const auto old = platform_->lastStream();
    capture_->warm(kPid, 20);
    platform_->lastStream()->deliver(completeSample());
    old->stopByPlatform(PlatformError(platform::kStreamErrorDomain, -3815, "gone"));
    EXPECT_TRUE(capture_->streaming());
    EXPECT_NE(streamedBuffer(), nullptr);
}

// A frame still in flight from a stream that was stopped or displaced arrives after the switch;
// a grab for the new process must never be answered with it.
TEST_F(StreamLifecycle, LateFramesOfAnOldStreamNeverServeAnotherProcess) {
    capture_->warm(kOther, 20);
    const auto old = platform_->lastStream();
    const auto otherFrame = scripted::ScriptedPixelBuffer::make(8, 8);
    old->deliver(platform::makeSample(otherFrame, FrameStatus::complete));
    EXPECT_EQ(streamedBuffer(kOther), otherFrame);

    capture_->warm(kPid, 20);  // stops the other process's stream and stores kPid's
    capture_->streamDidOutputSampleBuffer(
        *old, platform::makeSample(otherFrame, FrameStatus::complete), StreamOutputType::screen);
    EXPECT_EQ(capture_->frame(kPid).source, "windows");

    const auto ownFrame = scripted::ScriptedPixelBuffer::make(8, 8);
    platform_->lastStream()->deliver(platform::makeSample(ownFrame, FrameStatus::complete));
    capture_->streamDidOutputSampleBuffer(
        *old, platform::makeSample(otherFrame, FrameStatus::complete), StreamOutputType::screen);
    EXPECT_EQ(streamedBuffer(), ownFrame);

    // After a stop, the stopped stream's last frame lands nowhere either.
    const auto stopped = platform_->lastStream();
    capture_->stopStream();
    capture_->streamDidOutputSampleBuffer(
        *stopped, platform::makeSample(ownFrame, FrameStatus::complete), StreamOutputType::screen);
    capture_->warm(kPid, 20);
    EXPECT_EQ(capture_->frame(kPid).source, "windows");
}

// Two warms overlap: kPid's stream is stored and delivers, then kOther's start, begun earlier,
// completes and displaces it. kOther's grab must not get kPid's frame.
TEST_F(StreamLifecycle, AStreamStoredOverAnotherStartsWithoutTheOthersFrame) {
    platform_->setStreamStart(std::nullopt, Timing::never());
    std::thread otherWarm([this] { capture_->warm(kOther, 20); });
    ASSERT_TRUE(eventually([&] {
        const auto last = platform_->lastStream();
        return last && last->startCalls() == 1;
    }));
    const auto otherStream = platform_->lastStream();

    platform_->setStreamStart(std::nullopt);
    capture_->warm(kPid, 20);
    const auto pidFrame = scripted::ScriptedPixelBuffer::make(8, 8);
    platform_->lastStream()->deliver(platform::makeSample(pidFrame, FrameStatus::complete));
    EXPECT_EQ(streamedBuffer(kPid), pidFrame);

    platform_->answerHeld();
    otherWarm.join();
    EXPECT_EQ(capture_->streamPid(), kOther);
    EXPECT_EQ(streamedBuffer(kOther), nullptr);
    EXPECT_EQ(capture_->frame(kPid).source, "windows");
    const auto otherFrame = scripted::ScriptedPixelBuffer::make(8, 8);
    otherStream->deliver(platform::makeSample(otherFrame, FrameStatus::complete));
    EXPECT_EQ(streamedBuffer(kOther), otherFrame);
}

// What a stream delivers between its start and its storing is its first frame once stored.
TEST_F(StreamLifecycle, AFrameDeliveredWhileTheStreamStartsIsKept) {
    platform_->setStreamStart(std::nullopt, Timing::never());
    std::thread warm([this] { capture_->warm(kPid, 20); });
    ASSERT_TRUE(eventually([&] {
        const auto last = platform_->lastStream();
        return last && last->startCalls() == 1;
    }));
    const auto first = scripted::ScriptedPixelBuffer::make(8, 8);
    platform_->lastStream()->deliver(platform::makeSample(first, FrameStatus::complete));
    platform_->answerHeld();
    warm.join();
    EXPECT_EQ(streamedBuffer(), first);
}

// A stop timer may already be firing when a newer warm stores or re-arms a stream: it then
// stops nothing, neither the newer stream nor the one whose time was extended.
TEST_F(StreamLifecycle, AStopTimerAlreadyFiringStopsOnlyTheStreamItWasArmedFor) {
    // A stop, then a new stream, while the old timer fires.
    capture_->warm(kPid, 1);
    auto firing = timers_.fallDue(0);
    ASSERT_TRUE(firing);
    capture_->stopStream();
    capture_->warm(kPid, 20);
    const auto newer = platform_->lastStream();
    firing();
    EXPECT_TRUE(capture_->streaming());
    EXPECT_EQ(newer->stopCalls(), 0);

    // A re-arm of the same stream while its old timer fires.
    firing = timers_.fallDue(1);
    ASSERT_TRUE(firing);
    capture_->warm(kPid, 30);
    firing();
    EXPECT_TRUE(capture_->streaming());
    EXPECT_EQ(newer->stopCalls(), 0);

    // A stream displaced by another process's while its timer fires.
    firing = timers_.fallDue(2);
    ASSERT_TRUE(firing);
    capture_->warm(kOther, 20);
    const auto other = platform_->lastStream();
    firing();
    EXPECT_TRUE(capture_->streaming());
    EXPECT_EQ(other->stopCalls(), 0);

    // The timer of the stored stream still stops it.
    EXPECT_TRUE(timers_.fire(timers_.count() - 1));
    EXPECT_FALSE(capture_->streaming());
    EXPECT_EQ(other->stopCalls(), 1);
}

}  // namespace
}  // namespace kelm::test
