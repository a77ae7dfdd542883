/*
 * Splits a descriptor's bytes into lines through one fixed buffer. next() consumes what lies
 * between begin_ and end_ and calls fill() only when the two meet, so bytes behind a line feed
 * wait there for the following call.
 */
#include "request/line_reader.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace kelm {

bool LineReader::fill() {
    if (ended_) {
        return false;
    }
    begin_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // An error other than an interrupted call ends the input just as end of file does. Both
        // positions are 0 then, so later calls keep returning false.
        if (n <= 0) {
            ended_ = true;
            end_ = 0;
            return false;
        }
        end_ = static_cast<std::size_t>(n);
        return true;
    }
}

bool LineReader::next(std::string& line) {
    // One huge request must not pin its memory for the rest of the process.
    constexpr std::size_t kCapacityKept = std::size_t{1} << 20;
    if (line.capacity() > kCapacityKept) {
        line = std::string();
    }
    line.clear();
    bool sawAnything = false;
    bool tooLong = false;
    for (;;) {
        if (begin_ == end_ && !fill()) {
            break;
        }
        sawAnything = true;
        const char* start = buffer_.data() + begin_;
        const char* stop = buffer_.data() + end_;
        const char* feed = std::find(start, stop, '\n');
        const std::size_t take = static_cast<std::size_t>(feed - start);
        if (!tooLong) {
            // The limit itself still fits: with longest_ at 10 and 8 bytes held, 2 more are kept,
            // while 3 more drop the line.
            if (line.size() + take > longest_) {
                tooLong = true;
                line.clear();
                line.shrink_to_fit();
            } else {
                line.append(start, take);
            }
        }
        begin_ += take;
        if (feed != stop) {
            ++begin_;
            break;
        }
    }
    if (!sawAnything) {
        return false;
    }
    if (tooLong) {
        // An over-long line is passed on as an empty one, which is no request.
        return true;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

}  // namespace kelm
