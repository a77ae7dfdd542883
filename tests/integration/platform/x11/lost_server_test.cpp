// The backend while its X server dies or stops under calls from many threads: every call comes
// back, with what it gives when there is no server, the permission is not taken back, and a
// server that goes on again is used again.
#include <csignal>
#include <thread>

#include "x11_fixture.h"

namespace kelm::x11test {
namespace {

// Far beyond what a lost server may cost a call (about two stall limits); only a call that
// never comes back fails it.
constexpr auto kBound = std::chrono::seconds(60);
constexpr int kThreads = 16;

class LostServer : public X11Test {
  protected:
    void SetUp() override {
        startServer({.width = 1280, .height = 800, .depth = 24, .monitors = {}});
        viewer_ = startViewer({0, 0, 1200, 760}, {100, 80, 640, 360});
        ids_ = idsOf(viewer_->pid());
        ASSERT_FALSE(ids_.empty());
    }

    // One round of what a grab asks of the backend; false once the server is lost to it.
    bool captureRound() {
        const auto image = platform_->windowListImageFunction()(
            {0, 0, 1280, 800}, ids_, platform::kWindowImageBestResolution);
        const bool permitted = platform_->preflightScreenCaptureAccess();
        const bool listed = platform_->onScreenWindowList().has_value();
        return image && permitted && listed;
    }

    // Runs `work` on kThreads threads of their own; the number that returned within the bound.
    template <class Work>
    int returnedWithinBound(Work work) {
        struct Tally {
            std::mutex lock;
            std::condition_variable done;
            int returned = 0;
        };
        auto tally = std::make_shared<Tally>();
        for (int i = 0; i < kThreads; ++i) {
            // Detached: a thread that never returns must not hold the test up beyond the bound.
            std::thread([tally, work] {
                work();
                std::lock_guard guard(tally->lock);
                ++tally->returned;
                tally->done.notify_all();
            }).detach();
        }
        std::unique_lock lock(tally->lock);
        tally->done.wait_for(lock, kBound, [&] { return tally->returned == kThreads; });
        return tally->returned;
    }

    std::unique_ptr<SampleViewer> viewer_;
    std::vector<platform::WindowId> ids_;
};

TEST_F(LostServer, AServerKilledUnderCapturingThreadsReleasesEveryOne) {
    std::atomic<int> started{0};
    auto capturing = [this, &started] {
        ++started;
        while (captureRound()) {
        }
    };
    std::thread killer([&] {
        while (started < kThreads) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        server_->signal(SIGKILL);
    });
    const int returned = returnedWithinBound(capturing);
    killer.join();
    EXPECT_EQ(returned, kThreads);
    // The display's number is free now and may already be another test's server's; where no
    // server took it, the display went away, which is no refusal.
    if (!platform_->preflightScreenCaptureAccess()) {
        const auto lost = platform_->captureServiceLost();
        ASSERT_TRUE(lost);
        EXPECT_EQ(lost->description(), "The X display went away");
    }
}

TEST_F(LostServer, AStoppedServerAnswersNothingUntilItGoesOn) {
    ASSERT_TRUE(captureRound());
    server_->signal(SIGSTOP);
    // Every thread meets the stopped server: within a round trip, or connecting afresh.
    std::atomic<int> answered{0};
    EXPECT_EQ(returnedWithinBound([&] {
                  if (captureRound()) {
                      ++answered;
                  }
              }),
              kThreads);
    EXPECT_EQ(answered, 0);
    // The display was there and refused nothing: it does not answer.
    EXPECT_TRUE(platform_->preflightScreenCaptureAccess());
    const auto lost = platform_->captureServiceLost();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->domain(), platform::kPlatformErrorDomain);
    EXPECT_EQ(lost->code(), platform::kNotAnswering);

    // A handshake begun while the server stood still ends only now; until it has, calls still
    // give up at once instead of queueing behind it.
    server_->signal(SIGCONT);
    const auto giveUp = std::chrono::steady_clock::now() + kBound;
    while (!captureRound() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(captureRound());
    EXPECT_FALSE(platform_->captureServiceLost());
    EXPECT_EQ(idsOf(viewer_->pid()), ids_);
}

}  // namespace
}  // namespace kelm::x11test
