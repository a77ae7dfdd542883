#pragma once

#include <fcntl.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <string>
#include <utility>
#include <vector>

#include "request/output_queue.h"
#include "request/reply_channel.h"

namespace kelm {

// A reply channel whose output lands in memory, read back as lines.
class ReplyCapture {
  public:
    ReplyCapture() {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
        readEnd_ = fds[0];
        writeEnd_ = fds[1];
        reader_ = std::thread([this] {
            char chunk[65536];
            ssize_t n;
            while ((n = ::read(readEnd_, chunk, sizeof chunk)) > 0) {
                std::lock_guard guard(lock_);
                bytes_.append(chunk, static_cast<std::size_t>(n));
                arrived_.notify_all();
            }
        });
        queue_ = std::make_unique<OutputQueue>(writeEnd_);
        channel_ = std::make_unique<ReplyChannel>(*queue_);
    }
    ~ReplyCapture() { finish(); }

    ReplyChannel& channel() { return *channel_; }

    // Waits until `count` whole lines have been written; false when they never come (the bound,
    // far beyond any machine's slowness, only turns a hang into a failure).
    bool waitForLines(std::size_t count) {
        std::unique_lock guard(lock_);
        return arrived_.wait_for(guard, std::chrono::minutes(5), [&] {
            return static_cast<std::size_t>(std::count(bytes_.begin(), bytes_.end(), '\n')) >=
                   count;
        });
    }

    // Drains, closes the output and returns everything written.
    const std::string& finish() {
        if (queue_) {
            queue_->drainAndClose();
            // A request the loop abandoned at end of input may still reach the channel, as in
            // the helper, which never destroys it: kept for the rest of the test program, where
            // it stays reachable. Nothing is written after the drain.
            static auto* const retired = new std::vector<
                std::pair<std::unique_ptr<OutputQueue>, std::unique_ptr<ReplyChannel>>>();
            static std::mutex retiring;
            {
                std::lock_guard guard(retiring);
                retired->emplace_back(std::move(queue_), std::move(channel_));
            }
            ::close(writeEnd_);
            reader_.join();
            ::close(readEnd_);
        }
        return bytes_;
    }

    std::vector<std::string> lines() {
        const std::string& all = finish();
        std::vector<std::string> result;
        std::size_t start = 0;
        for (std::size_t feed; (feed = all.find('\n', start)) != std::string::npos;
             start = feed + 1) {
            result.push_back(all.substr(start, feed - start));
        }
        EXPECT_EQ(start, all.size()) << "output does not end with a whole line";
        return result;
    }

  private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::string bytes_;  // guarded by lock_ while the reader runs
    std::thread reader_;
    std::unique_ptr<OutputQueue> queue_;
    std::unique_ptr<ReplyChannel> channel_;
};

}  // namespace kelm
