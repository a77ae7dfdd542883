/*
 * Runs one Wayland connection on a thread of its own. Other threads hand work over with post(),
 * which queues a task and wakes the loop through an eventfd; a pass of the loop runs the queued
 * tasks, sends pending requests, then sleeps until the compositor or a post has something. When
 * the connection fails, lost_ is called once and the loop goes on for tasks alone, until the
 * destructor stops it.
 */
#include "platform/wayland/kde_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client-core.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace kelm::platform::wayland {

std::unique_ptr<KdeConnection> KdeConnection::open(std::function<void()> lost) {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<KdeConnection>(new KdeConnection(display, std::move(lost)));
}

KdeConnection::KdeConnection(wl_display* display, std::function<void()> lost)
    : display_(display), lost_(std::move(lost)) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        // A constructor that throws gets no destructor call, so the display is closed here.
        wl_display_disconnect(display_);
        throw std::runtime_error("cannot make an eventfd for the compositor's connection");
    }
}

KdeConnection::~KdeConnection() {
    if (thread_.joinable()) {
        // Set before the write, so that the loop it wakes sees the flag and leaves.
        stopping_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    // What was posted last (releases of streams and windows) still runs, here: nothing else
    // touches the connection any more.
    runTasks();
    wl_display_disconnect(display_);
    ::close(wake_);
}

void KdeConnection::start() {
    thread_ = std::thread([this] { run(); });
}

void KdeConnection::post(std::function<void()> task) {
    {
        std::lock_guard lock(tasksMutex_);
        tasks_.push_back(std::move(task));
    }
    // The count stays in the eventfd until it is read, so a task posted after runTasks() but
    // before poll() still wakes the loop.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
}

void KdeConnection::runTasks() {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(tasksMutex_);
        tasks.swap(tasks_);
    }
    // The tasks run outside the mutex, so one that calls post() does not deadlock.
    for (auto& task : tasks) {
        task();
    }
}

void KdeConnection::markLost() {
    if (alive_.exchange(false)) {
        lost_();
    }
}

// Settles the read prepared in run(): each successful wl_display_prepare_read must be followed by
// one read or one cancel. An interrupted poll leaves revents at 0 and so takes the cancel path.
bool KdeConnection::dispatch(short revents) {
    if ((revents & POLLIN) != 0) {
        if (wl_display_read_events(display_) < 0) {
            return false;
        }
    } else {
        wl_display_cancel_read(display_);
        if ((revents & (POLLERR | POLLHUP)) != 0) {
            return false;
        }
    }
    return wl_display_dispatch_pending(display_) >= 0;
}

void KdeConnection::run() {
    const int fd = wl_display_get_fd(display_);
    while (!stopping_) {
        runTasks();
        pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
        nfds_t count = 1;
        bool reading = false;
        if (alive_) {
            // Events already queued are dispatched before this thread may read more.
            while (wl_display_prepare_read(display_) != 0) {
                if (wl_display_dispatch_pending(display_) < 0) {
                    markLost();
                    break;
                }
            }
            // False when the inner loop broke off on an error: no read is prepared then, so there
            // is none to cancel.
            reading = alive_;
        }
        if (reading) {
            const bool flushed = wl_display_flush(display_) >= 0;
            const bool full = !flushed && errno == EAGAIN;
            if (!flushed && !full) {
                wl_display_cancel_read(display_);
                markLost();
                reading = false;
            } else {
                // A request that did not fit is sent once the socket takes it.
                fds[1].events = static_cast<short>(POLLIN | (full ? POLLOUT : 0));
                count = 2;
            }
        }
        if (poll(fds, count, -1) < 0 && errno != EINTR) {
            if (reading) {
                wl_display_cancel_read(display_);
            }
            markLost();
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t drained = 0;
            [[maybe_unused]] const auto read = ::read(wake_, &drained, sizeof drained);
        }
        if (reading && !dispatch(fds[1].revents)) {
            markLost();
        }
    }
}

}  // namespace kelm::platform::wayland
