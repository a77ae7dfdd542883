#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_safety.h"

namespace kelm {

// The one writer of a file descriptor: a thread that writes queued lines in the order they were
// handed over, never two at once. Callers never wait for the descriptor; only awaitRoom() and
// drainAndClose() do.
class OutputQueue {
  public:
    // Runs once its line has left the queue: written, or dropped because the reader has gone or
    // the queue was closed. It runs on the writer thread, or on the submitter's for a line
    // dropped at once.
    using Written = std::function<void()>;

    // Lines not yet written may hold this much before awaitRoom() waits: a dozen replies of a
    // grab beyond what the pipe holds, enough to keep it full, far too little to matter.
    static constexpr std::size_t kMostUnwrittenBytes = std::size_t{16} << 20;

    explicit OutputQueue(int fd);
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Queues one whole line; `line` must already end with its line feed.
    void submit(std::string line, Written written = nullptr);

    // Returns once the lines not yet written hold less than kMostUnwrittenBytes (at once when
    // the queue is closed), so that work whose output would only queue up behind them can wait
    // before it starts instead of holding its output in memory.
    void awaitRoom();

    // The queue's last act: writes every line submitted before the call, drops every line
    // submitted later, and returns once no write is under way, so that the process may end at
    // once without cutting a line.
    void drainAndClose();

  private:
    struct Line {
        std::string bytes;
        Written written;
    };

    void run();
    // Writes the lines, whole and in order, in as few system calls as the system allows.
    void writeLines(const std::vector<Line>& lines);

    int fd_;
    Mutex lock_;
    std::condition_variable work_;      // the writer waits here for lines
    std::condition_variable progress_;  // awaitRoom() and drainAndClose() wait here
    // Wake-ups are costly: signal only those who sleep.
    bool writerAsleep_ GUARDED_BY(lock_) = false;
    int waiters_ GUARDED_BY(lock_) = 0;
    std::vector<Line> pending_ GUARDED_BY(lock_);
    // Of the pending lines and of those being written.
    std::size_t unwrittenBytes_ GUARDED_BY(lock_) = 0;
    bool writing_ GUARDED_BY(lock_) = false;
    bool closed_ GUARDED_BY(lock_) = false;
    bool stopping_ GUARDED_BY(lock_) = false;
    bool broken_ = false;  // the reader has gone; later lines are dropped (writer thread only)
    std::thread thread_;
};

}  // namespace kelm
