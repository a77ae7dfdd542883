#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelm {

// Reads lines from a file descriptor without their terminator (a line feed, or a carriage
// return and a line feed); the last line counts also without a terminator. A line longer than
// `longest` bytes is skipped whole: it is read past, never held.
class LineReader {
  public:
    explicit LineReader(int fd, std::size_t longest = kLongestLine) : fd_(fd), longest_(longest) {}

    // False at end of input.
    bool next(std::string& line);

    static constexpr std::size_t kLongestLine = std::size_t{256} << 20;

  private:
    bool fill();

    int fd_;
    std::size_t longest_;
    std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
};

}  // namespace kelm
