#include "request/request_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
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

}  // namespace
}  // namespace kelm
