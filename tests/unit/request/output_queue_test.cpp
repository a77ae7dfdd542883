#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "grab/encode/base64.h"
#include "reply_capture.h"
#include "request/op_handlers.h"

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
    // lines() closes the channel, so every sender must have finished first.
    for (auto& s : senders) {
        s.join();
    }
    std::set<int> ids;
    for (const std::string& line : capture.lines()) {
        // The ids run from 0 to 15999 without overlap (sender 3, reply 5 is 6005), so a lost reply
        // leaves the set too small.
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
    capture.channel().drainAndClose();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(Json::parse(lines[static_cast<std::size_t>(i)])["id"], i);
    }
}

// A line feed ends a reply, so one inside a text must go out as a backslash and an n, or the
// reader would see two lines.
TEST(ReplyChannel, WritesCompactJsonWithEscapedLineFeeds) {
    ReplyCapture capture;
    capture.channel().send({{"detail", "one\ntwo"}, {"list", {1, 2}}});
    EXPECT_EQ(capture.finish(), "{\"detail\":\"one\\ntwo\",\"list\":[1,2]}\n");
}

// The line of a reply with bytes is built by hand; it must be exactly what the JSON library
// writes for the same reply with the bytes' Base64 text as a string.
TEST(ReplyChannel, WritesBytesAsTheLineTheSerializerWritesForTheirBase64) {
    std::vector<Json> ids = {nullptr,        7,
                             -2.5,           "a \"quoted\"\nid \u00e9",
                             Json::object(), Json::parse(R"({"data":[1,{"x":null}],"z":true})")};
    std::vector<std::uint8_t> bytes;
    // The lengths cover each remainder by 3, and so each Base64 ending: none, two or one padding
    // characters.
    for (std::size_t length : {0, 1, 2, 3, 4, 5, 1000, 65537}) {
        bytes.resize(length);
        for (std::size_t i = 0; i < length; ++i) {
            // 151 is odd, so any 256 neighbouring bytes take every value once.
            bytes[i] = static_cast<std::uint8_t>(i * 151 + length);
        }
        GrabResult result;
        result.jpeg = bytes;
        result.rect = {-3, 40, 1920, 1080};
        result.scale = length % 2 == 0 ? 2.0 : 1.25;
        result.source = "region";
        result.ms = {0.1, 12.3, 1e-7, 1234.5};
        if (length % 3 == 0) {
            result.rejected = std::vector<std::string>{"a\ttab", "\u00fcber 12.0%", ""};
        }
        Json reply = grabReply(result);
        // The lengths 0 to 5 use each id once; 1000 and 65537 take the last two again, since they
        // leave 4 and 5 when divided by 6.
        reply["id"] = ids[length % ids.size()];

        Json expected = reply;
        expected["data"] = base64(bytes);
        EXPECT_EQ(ReplyChannel::line(reply),
                  expected.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict) + "\n")
            << length;
    }
}

// The bad text costs only its own reply: nothing of that line is written, and the next reply comes
// out whole.
TEST(ReplyChannel, AReplyWithBytesAndTextThatIsNotUtf8IsDropped) {
    ReplyCapture capture;
    capture.channel().send({{"data", Json::binary({1, 2, 3})}, {"detail", "\xff"}});
    capture.channel().send({{"data", Json::binary({1, 2, 3})}, {"id", 1}});
    EXPECT_EQ(capture.finish(), "{\"data\":\"AQID\",\"id\":1}\n");
}

TEST(OutputQueue, AClosedReaderDoesNotStopTheQueue) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    std::signal(SIGPIPE, SIG_IGN);
    OutputQueue queue(fds[1]);
    queue.submit("lost\n");
    queue.submit("lost too\n");
    queue.drainAndClose();  // returns although nothing could be written
    ::close(fds[1]);
}

// A grab's reply line goes into the pipe in one write, before the reader reads anything.
TEST(OutputQueue, AReplyOfAMegabyteFitsThePipeWithoutAReader) {
    std::ifstream limit("/proc/sys/fs/pipe-max-size");
    long most = 0;
    if (!(limit >> most) || most < (1 << 20)) {
        GTEST_SKIP() << "pipes here hold less than a megabyte";
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string line(1000 * 1000, 'A');
    line.back() = '\n';
    {
        OutputQueue queue(fds[1]);
        auto drained = std::async(std::launch::async, [&] {
            queue.submit(line);
            queue.drainAndClose();
        });
        const bool fitted = drained.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(fitted) << "the writer waited for the reader";
        std::string read;
        char chunk[65536];
        while (read.size() < line.size()) {
            const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
            ASSERT_GT(n, 0);
            read.append(chunk, static_cast<std::size_t>(n));
        }
        EXPECT_TRUE(read == line);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

// A pipe of one page, so that a line of a few hundred kilobytes keeps the writer busy until the
// test reads it. Made after the queue, which would enlarge it.
void shrinkPipe(int fd) {
    ASSERT_GE(::fcntl(fd, F_SETPIPE_SZ, 4096), 0);
}

std::string readExactly(int fd, std::size_t size) {
    std::string read;
    char chunk[65536];
    while (read.size() < size) {
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, size - read.size()));
        if (n <= 0) {
            break;
        }
        read.append(chunk, static_cast<std::size_t>(n));
    }
    return read;
}

// The end of the process follows the drain at once, so the drain must leave nothing under way:
// it waits for the line being written, and no line submitted later is ever written.
TEST(OutputQueue, DrainWritesEarlierLinesWholeAndNoLaterOne) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string before(300'000, 'b');
    before.back() = '\n';
    std::atomic<int> left{0};
    {
        OutputQueue queue(fds[1]);
        shrinkPipe(fds[1]);
        queue.submit(before, [&] { ++left; });
        auto drained = std::async(std::launch::async, [&] { queue.drainAndClose(); });
        const std::string start = readExactly(fds[0], 100'000);
        // Two thirds of the line cannot have been written yet: the drain still waits.
        EXPECT_EQ(drained.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        const std::string rest = readExactly(fds[0], before.size() - start.size());
        EXPECT_TRUE(start + rest == before);
        drained.get();
        EXPECT_EQ(left, 1);

        queue.submit("after\n", [&] { ++left; });
        EXPECT_EQ(left, 2) << "a line dropped still leaves";
        queue.awaitRoom();  // a closed queue keeps nobody waiting
    }
    ::close(fds[1]);
    EXPECT_EQ(readExactly(fds[0], 1), "") << "written after the drain";
    ::close(fds[0]);
}

// Work waits for room while the lines not yet written fill the bound, and goes on as the reader
// takes them; `written` runs for each once it is out.
TEST(OutputQueue, AwaitRoomWaitsWhileUnwrittenLinesFillTheBound) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string line(OutputQueue::kMostUnwrittenBytes / 2, 'x');
    line.back() = '\n';
    std::atomic<int> written{0};
    {
        OutputQueue queue(fds[1]);
        shrinkPipe(fds[1]);
        queue.submit(line, [&] { ++written; });
        queue.awaitRoom();  // half the bound: room
        queue.submit(line, [&] { ++written; });
        auto roomy = std::async(std::launch::async, [&] { queue.awaitRoom(); });
        // Nothing beyond a page can be out before the test reads: the whole bound is unwritten.
        EXPECT_EQ(roomy.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        const std::string first = readExactly(fds[0], line.size());
        EXPECT_TRUE(first == line);
        // Room once the first line is out, or at the latest once the second follows (when the
        // writer took both in one write).
        const std::string second = readExactly(fds[0], line.size());
        EXPECT_TRUE(second == line);
        EXPECT_EQ(roomy.wait_for(std::chrono::minutes(5)), std::future_status::ready);
        queue.drainAndClose();
        EXPECT_EQ(written, 2);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace kelm
