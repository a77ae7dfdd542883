#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <thread>

#include "reply_capture.h"

namespace kelm {
namespace {

TEST(ReplyChannel, ConcurrentSendsComeOutAsWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    ReplyCapture capture;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Long enough that one reply spans several pipe writes if lines were split.
                capture.channel().send(
                    {{"id", t * kEach + i}, {"ok", true}, {"pad", std::string(3000, 'x')}});
            }
        });
    }
    for (auto& s : senders) {
        s.join();
    }
    std::set<int> ids;
    for (const std::string& line : capture.lines()) {
        const Json reply = Json::parse(line);  // throws on a torn line
        ids.insert(reply["id"].get<int>());
    }
    EXPECT_EQ(ids.size(), std::size_t{kThreads * kEach});
}

TEST(ReplyChannel, RepliesOfOneSenderKeepTheirOrderAndDrainWaitsForThem) {
    ReplyCapture capture;
    for (int i = 0; i < 500; ++i) {
        capture.channel().send({{"id", i}});
    }
    capture.channel().drain();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(Json::parse(lines[static_cast<std::size_t>(i)])["id"], i);
    }
}

TEST(ReplyChannel, WritesCompactJsonWithEscapedLineFeeds) {
    ReplyCapture capture;
    capture.channel().send({{"detail", "one\ntwo"}, {"list", {1, 2}}});
    EXPECT_EQ(capture.finish(), "{\"detail\":\"one\\ntwo\",\"list\":[1,2]}\n");
}

TEST(OutputQueue, AClosedReaderDoesNotStopTheQueue) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    std::signal(SIGPIPE, SIG_IGN);
    OutputQueue queue(fds[1]);
    queue.submit("lost\n");
    queue.drain();  // returns although nothing could be written
    queue.submit("lost too\n");
    queue.drain();
    ::close(fds[1]);
}

}  // namespace
}  // namespace kelm
