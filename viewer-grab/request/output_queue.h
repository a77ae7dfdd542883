#pragma once

#include <condition_variable>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_safety.h"

namespace kelm {

// The one writer of a file descriptor: a thread that writes queued lines in the order they were
// handed over, never two at once. Callers never wait for the descriptor, only drain() does.
class OutputQueue {
  public:
    explicit OutputQueue(int fd);
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Queues one whole line; `line` must already end with its line feed.
    void submit(std::string line);
    // Returns once every line submitted before the call has been written (or failed to be).
    void drain();

  private:
    void run();
    void writeAll(const std::string& bytes);

    int fd_;
    Mutex lock_;
    std::condition_variable work_;     // the writer waits here for lines
    std::condition_variable drained_;  // drain() waits here
    // Wake-ups are costly: signal only a writer that sleeps.
    bool writerAsleep_ GUARDED_BY(lock_) = false;
    int draining_ GUARDED_BY(lock_) = 0;
    std::vector<std::string> pending_ GUARDED_BY(lock_);
    std::uint64_t submitted_ GUARDED_BY(lock_) = 0;
    std::uint64_t written_ GUARDED_BY(lock_) = 0;
    bool broken_ = false;  // the reader has gone; later lines are dropped (writer thread only)
    bool stopping_ GUARDED_BY(lock_) = false;
    std::thread thread_;
};

}  // namespace kelm
