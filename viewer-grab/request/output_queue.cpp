#include "request/output_queue.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <utility>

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

// Writes every byte the parts point to, going on after short writes and interruptions; the
// parts are used up on the way. False when the descriptor refuses more.
bool writeAllParts(int fd, std::vector<iovec>& parts) {
    std::size_t first = 0;
    while (first < parts.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(parts.size() - first, IOV_MAX));
        const ssize_t n = ::writev(fd, parts.data() + first, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        auto left = static_cast<std::size_t>(n);
        while (first < parts.size() && left >= parts[first].iov_len) {
            left -= parts[first].iov_len;
            ++first;
        }
        if (left > 0) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return true;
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

void OutputQueue::submit(std::string line, Written written) {
    assert(!line.empty() && line.back() == '\n');
    {
        MutexLock guard(lock_);
        if (!closed_) {
            unwrittenBytes_ += line.size();
            pending_.push_back({std::move(line), std::move(written)});
            // Woken under the lock: once the line is written, its submitter no longer touches
            // the queue, so whoever saw it written may destroy the queue.
            if (std::exchange(writerAsleep_, false)) {
                work_.notify_one();
            }
            return;
        }
    }
    if (written) {
        written();
    }
}

void OutputQueue::awaitRoom() {
    MutexLock guard(lock_);
    ++waiters_;
    while (unwrittenBytes_ >= kMostUnwrittenBytes && !closed_) {
        guard.wait(progress_);
    }
    --waiters_;
}

void OutputQueue::drainAndClose() {
    MutexLock guard(lock_);
    closed_ = true;
    // Nothing joins the pending lines from now on, so once they are out the writer has no
    // more to start.
    ++waiters_;
    while (!pending_.empty() || writing_) {
        guard.wait(progress_);
    }
    --waiters_;
    if (waiters_ > 0) {
        progress_.notify_all();  // callers waiting for room: there is no more to wait for
    }
}

void OutputQueue::run() {
    std::vector<Line> batch;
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
        writing_ = true;
        guard.unlock();

        writeLines(batch);
        std::size_t bytes = 0;
        for (Line& line : batch) {
            bytes += line.bytes.size();
            if (line.written) {
                line.written();
            }
        }
        batch.clear();

        guard.lock();
        writing_ = false;
        unwrittenBytes_ -= bytes;
        if (waiters_ > 0) {
            progress_.notify_all();
        }
    }
}

void OutputQueue::writeLines(const std::vector<Line>& lines) {
    // Once the parent has closed its end nobody is left to read replies.
    if (broken_) {
        return;
    }
    // Lines that queued up while the last write ran go out together: still whole lines, in
    // order, and far fewer system calls under load, without copying them into one.
    std::vector<iovec> parts;
    parts.reserve(lines.size());
    for (const Line& line : lines) {
        parts.push_back({const_cast<char*>(line.bytes.data()), line.bytes.size()});
    }
    if (!writeAllParts(fd_, parts)) {
        broken_ = true;
    }
}

}  // namespace kelm
