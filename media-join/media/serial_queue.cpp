/*
 * Work passes through a mutex-guarded deque to one thread: post appends and wakes it, run takes
 * from the front, and the destructor raises a flag and joins.
 */
#include "media/serial_queue.h"

namespace kelm::media {

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
        // Waking to an empty deque means stopping, so queued work runs first.
        if (work_.empty()) {
            return;
        }
        auto work = std::move(work_.front());
        work_.pop_front();
        // Unlocked while it runs, so work may itself post here without deadlock.
        lock.unlock();
        work();
        lock.lock();
    }
}

}  // namespace kelm::media
