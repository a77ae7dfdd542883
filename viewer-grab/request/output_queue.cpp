#include "request/output_queue.h"

#include <fcntl.h>

#include <cassert>
#include <utility>

#include "write_all.h"

namespace kelm {
namespace {

// A grab's reply is about a megabyte. Through a pipe of the usual 64 KB it goes in a dozen
// turns, each waiting for the reader to empty the pipe and wake the writer again; a pipe that
// holds a whole reply takes it in one write, and the reader drains it at its own pace.
constexpr int kPipeBytes = 1 << 20;

void enlargePipe(int fd) {
#ifdef F_SETPIPE_SZ
    // Fails for what is no pipe, and beyond the system's limit for unprivileged processes
    // (/proc/sys/fs/pipe-max-size, 1 MB unless lowered): the pipe then keeps its size.
    if (::fcntl(fd, F_GETPIPE_SZ) < kPipeBytes) {
        ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
    }
#else
    (void)fd;
#endif
}

}  // namespace

OutputQueue::OutputQueue(int fd) : fd_(fd), thread_([this] { run(); }) {
    enlargePipe(fd_);
}

OutputQueue::~OutputQueue() {
    {
        MutexLock guard(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    thread_.join();
}

void OutputQueue::submit(std::string line) {
    assert(!line.empty() && line.back() == '\n');
    MutexLock guard(lock_);
    pending_.push_back(std::move(line));
    ++submitted_;
    // Woken under the lock: once the line is written, its submitter no longer touches the
    // queue, so whoever saw it written may destroy the queue.
    if (std::exchange(writerAsleep_, false)) {
        work_.notify_one();
    }
}

void OutputQueue::drain() {
    MutexLock guard(lock_);
    const std::uint64_t target = submitted_;
    ++draining_;
    while (written_ < target) {
        guard.wait(drained_);
    }
    --draining_;
}

void OutputQueue::run() {
    std::vector<std::string> batch;
    std::string bytes;
    MutexLock guard(lock_);
    for (;;) {
        while (!stopping_ && pending_.empty()) {
            writerAsleep_ = true;
            guard.wait(work_);
        }
        writerAsleep_ = false;
        if (pending_.empty()) {
            return;
        }
        batch.swap(pending_);
        guard.unlock();

        // Lines that queued up while the last write ran go out in one write: still whole lines,
        // in order, and far fewer system calls under load. A line alone (an image's is a
        // megabyte) is written as it is, without a copy.
        if (batch.size() == 1) {
            writeAll(batch.front());
        } else {
            bytes.clear();
            for (const std::string& line : batch) {
                bytes += line;
            }
            writeAll(bytes);
        }

        guard.lock();
        written_ += batch.size();
        batch.clear();
        if (draining_ > 0) {
            drained_.notify_all();
        }
    }
}

void OutputQueue::writeAll(const std::string& bytes) {
    // Once the parent has closed its end nobody is left to read replies.
    if (!broken_ && !kelm::writeAll(fd_, bytes.data(), bytes.size())) {
        broken_ = true;
    }
}

}  // namespace kelm
