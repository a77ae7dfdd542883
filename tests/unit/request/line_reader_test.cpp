/*
 * Feeds text through a pipe and collects the lines LineReader returns until the input ends.
 */
#include "request/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace kelm {
namespace {

std::vector<std::string> readAll(const std::string& input, std::size_t longest) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Writing happens on its own thread because a full pipe would block it until someone reads.
    // Closing the write end there lets next() return false at the end.
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < input.size()) {
            // Small pieces, so lines cross the reader's buffer refills.
            const auto n =
                ::write(fds[1], input.data() + done, std::min<std::size_t>(7, input.size() - done));
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    LineReader reader(fds[0], longest);
    std::vector<std::string> lines;
    std::string line;
    while (reader.next(line)) {
        lines.push_back(line);
    }
    writer.join();
    ::close(fds[0]);
    return lines;
}

TEST(LineReader, SplitsOnLineFeedsAndCarriageReturnLineFeeds) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(readAll("", 100), Lines{});
    EXPECT_EQ(readAll("a\nb\r\n\nlast", 100), (Lines{"a", "b", "", "last"}));
    EXPECT_EQ(readAll("a\n", 100), Lines{"a"});
    // A carriage return counts as part of the ending only directly before a line feed.
    EXPECT_EQ(readAll("a\rb\n", 100), Lines{"a\rb"});
}

TEST(LineReader, SkipsAnOverLongLineAndReadsOn) {
    using Lines = std::vector<std::string>;
    // The over-long line still takes its place, as an empty one.
    EXPECT_EQ(readAll("short\n" + std::string(200, 'x') + "\nnext\n", 100),
              (Lines{"short", "", "next"}));
    // The limit is inclusive: 100 characters pass whole.
    EXPECT_EQ(readAll(std::string(100, 'y') + "\n", 100), Lines{std::string(100, 'y')});
}

}  // namespace
}  // namespace kelm
