#include "request/request_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "reply_capture.h"

namespace kelm {
namespace {

using namespace std::chrono_literals;

// Feeds `input` to the loop through a pipe and returns the replies it wrote.
class LoopRun {
  public:
    explicit LoopRun(const OperationTable& operations) : operations_(operations) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        readEnd_ = fds[0];
        writeEnd_ = fds[1];
        loop_ = std::thread([this] {
            serveRequests(readEnd_, operations_, capture_.channel(), [this] { ++atEndCalls_; });
        });
    }

    void write(const std::string& text) {
        EXPECT_EQ(::write(writeEnd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    std::vector<Json> finish() {
        ::close(writeEnd_);
        loop_.join();
        ::close(readEnd_);
        std::vector<Json> replies;
        for (const std::string& line : capture_.lines()) {
            replies.push_back(Json::parse(line));
        }
        return replies;
    }

    int atEndCalls() const { return atEndCalls_; }
    bool waitForReplies(std::size_t count) { return capture_.waitForLines(count); }

  private:
    const OperationTable& operations_;
    ReplyCapture capture_;
    int readEnd_ = -1;
    int writeEnd_ = -1;
    std::atomic<int> atEndCalls_{0};
    std::thread loop_;
};

TEST(RequestLoop, AQuickRequestIsAnsweredWhileASlowOneWaits) {
    std::promise<void> quickAnswered;
    auto quickDone = quickAnswered.get_future().share();
    std::atomic<bool> slowFinished{false};
    const OperationTable operations = {
        {"slow",
         [&](const Json&, std::int32_t) {
             // Finishes only once the quick request behind it has been answered (the bound only
             // turns a hang into a failure).
             EXPECT_EQ(quickDone.wait_for(5min), std::future_status::ready);
             slowFinished = true;
             return Json{{"ok", true}};
         }},
        {"quick",
         [&](const Json&, std::int32_t) {
             EXPECT_FALSE(slowFinished);
             return Json{{"ok", true}};
         }},
    };
    LoopRun run(operations);
    run.write("{\"id\":1,\"op\":\"slow\"}\n[2]\n42\n\n{\"id\":3,\"op\":\"quick\"}\n");
    ASSERT_TRUE(run.waitForReplies(1));
    quickAnswered.set_value();
    ASSERT_TRUE(run.waitForReplies(2));
    const auto replies = run.finish();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]["id"], 3);
    EXPECT_EQ(replies[1]["id"], 1);
    EXPECT_EQ(run.atEndCalls(), 1);
}

TEST(RequestLoop, EndOfInputStopsAndDrainsWithoutWaitingForRunningRequests) {
    // The abandoned request never finishes: in the helper the process ends under it. Here the
    // table it runs from is left allocated, because it still runs when the test program ends.
    static auto* const never = new std::promise<void>();
    static const auto* const operations = new OperationTable{
        {"hang",
         [forever = never->get_future().share()](const Json&, std::int32_t) {
             forever.wait();
             return Json{{"ok", true}};
         }},
    };
    LoopRun run(*operations);
    run.write("{\"id\":1,\"op\":\"hang\"}\n{\"id\":2,\"op\":\"unknown\"}\n");
    const auto replies = run.finish();  // returns although "hang" still runs
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["id"], 2);
    EXPECT_EQ(run.atEndCalls(), 1);
}

// A lane full of one operation's requests holds up no other operation, and the requests beyond
// its bound wait their turn without a thread, each answered once they get it.
TEST(RequestLoop, RequestsBeyondTheBoundOfTheirOperationWaitAndHoldUpNoOther) {
    constexpr int kSlow = 3 * kMostRunningPerOperation;
    struct Slow {
        std::mutex lock;
        std::condition_variable changed;
        int running = 0;
        int mostRunning = 0;
        bool released = false;
    } slow;
    const OperationTable operations = {
        {"slow",
         [&](const Json&, std::int32_t) {
             std::unique_lock guard(slow.lock);
             slow.mostRunning = std::max(slow.mostRunning, ++slow.running);
             slow.changed.notify_all();
             slow.changed.wait(guard, [&] { return slow.released; });
             --slow.running;
             return Json{{"ok", true}};
         }},
        {"quick",
         [](const Json&, std::int32_t) {
             return Json{{"ok", true}};
         }},
    };
    LoopRun run(operations);
    std::string lines;
    for (int id = 0; id < kSlow; ++id) {
        lines += "{\"id\":" + std::to_string(id) + ",\"op\":\"slow\"}\n";
    }
    run.write(lines + "{\"id\":\"quick\",\"op\":\"quick\"}\n");
    ASSERT_TRUE(run.waitForReplies(1));
    {
        std::unique_lock guard(slow.lock);
        // The bound only turns a lane that never fills into a failure.
        ASSERT_TRUE(slow.changed.wait_for(
            guard, 5min, [&] { return slow.running == kMostRunningPerOperation; }));
        slow.released = true;
    }
    slow.changed.notify_all();
    ASSERT_TRUE(run.waitForReplies(kSlow + 1));
    const auto replies = run.finish();
    ASSERT_EQ(replies.size(), std::size_t{kSlow + 1});
    EXPECT_EQ(replies[0]["id"], "quick");
    EXPECT_EQ(slow.mostRunning, kMostRunningPerOperation);
}

// A parent that reads no replies: once the requests whose replies are not written yet reach the
// bound, the loop reads no further request until replies leave, and then serves every one.
TEST(RequestLoop, RepliesNotYetWrittenCountAgainstTheRequestsInFlight) {
    constexpr int kRequests = kMostRequestsInFlight + 2000;
    int input[2];
    int output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    std::atomic<int> served{0};
    const OperationTable operations = {
        {"quick",
         [&](const Json&, std::int32_t) {
             ++served;
             return Json{{"ok", true}};
         }},
    };
    auto queue = std::make_unique<OutputQueue>(output[1]);
    ReplyChannel replies(*queue);
    // One page: the pipe takes about two hundred replies before the writer waits.
    ASSERT_GE(::fcntl(output[1], F_SETPIPE_SZ, 4096), 0);
    constexpr int kShortestReply = sizeof R"({"id":0,"ok":true})";  // with its line feed
    constexpr int kMostServed = kMostRequestsInFlight + 4096 / kShortestReply + 1;

    std::thread loop([&] { serveRequests(input[0], operations, replies, nullptr); });
    std::thread writer([&] {
        std::string lines;
        for (int id = 0; id < kRequests; ++id) {
            lines += "{\"id\":" + std::to_string(id) + ",\"op\":\"quick\"}\n";
        }
        EXPECT_EQ(::write(input[1], lines.data(), lines.size()),
                  static_cast<ssize_t>(lines.size()));
    });
    // The bound only turns a loop that serves nothing into a failure.
    const auto givenUp = std::chrono::steady_clock::now() + 5min;
    while (served < kMostRequestsInFlight && std::chrono::steady_clock::now() < givenUp) {
        std::this_thread::sleep_for(10ms);
    }
    // Time for a loop that does not stop to read on; one that stops never gets further.
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(served, kMostRequestsInFlight);
    EXPECT_LE(served, kMostServed);

    std::string all;
    char chunk[65536];
    while (std::count(all.begin(), all.end(), '\n') < kRequests) {
        const ssize_t n = ::read(output[0], chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        all.append(chunk, static_cast<std::size_t>(n));
    }
    writer.join();
    ::close(input[1]);
    loop.join();
    queue.reset();
    EXPECT_EQ(served, kRequests);
    std::set<int> ids;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        ids.insert(Json::parse(line).at("id").get<int>());
    }
    EXPECT_EQ(ids.size(), std::size_t{kRequests});
    for (int fd : {input[0], output[0], output[1]}) {
        ::close(fd);
    }
}

}  // namespace
}  // namespace kelm
