// Every wait for an X server's answers: bounded in time, shared by many threads.
#include "platform/x11/connection/round_trips.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcbext.h>

#include <fstream>
#include <string>

#include "platform/x11/connection/stall_watchdog.h"

namespace kelm::platform::x11 {

namespace {

// How long the thread sleeping on the socket sleeps before it looks again by itself. Reads of
// other threads wake it at once; this only covers a read libxcb makes while it writes, which
// nobody reports.
constexpr int kSleepMilliseconds = 50;

}  // namespace

// One thread's wait, counted for the watchdog.
class RoundTrips::Waiting {
  public:
    explicit Waiting(RoundTrips& trips) : trips_(trips) {
        // Silence counts from the start of a wait. Noted before the wait is counted, so that the
        // watchdog never sees a wait with the silence of the idle time before it.
        if (trips_.waiting_.load(std::memory_order_acquire) == 0) {
            trips_.heard(Clock::now());
        }
        trips_.waiting_.fetch_add(1, std::memory_order_acq_rel);
        StallWatchdog::instance().waitBegins();
    }
    ~Waiting() {
        StallWatchdog::instance().waitEnds();
        trips_.waiting_.fetch_sub(1, std::memory_order_acq_rel);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

  private:
    RoundTrips& trips_;
};

namespace {

// The process at the other end of a local socket; 0 when there is none or it is not known.
pid_t peerProcess(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        return 0;
    }
    return peer.pid > 0 ? peer.pid : 0;
}

}  // namespace

RoundTrips::RoundTrips(xcb_connection_t* connection)
    : connection_(connection),
      socket_(xcb_get_file_descriptor(connection)),
      serverPid_(peerProcess(socket_)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    StallWatchdog::instance().add(connection_, this);
}

RoundTrips::~RoundTrips() {
    StallWatchdog::instance().remove(connection_);
    if (wake_ >= 0) {
        close(wake_);
    }
}

void RoundTrips::heard(Clock::time_point when) {
    lastHeard_.store(when.time_since_epoch().count(), std::memory_order_release);
}

template <class Read>
auto RoundTrips::reading(Read read) {
    const std::uint64_t before = xcb_total_read(connection_);
    auto result = read();
    if (xcb_total_read(connection_) != before) {  // also when the connection just failed
        heard(Clock::now());
        arrived_.notify_all();
        if (sleeping_ && wake_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
        }
    }
    return result;
}

void* RoundTrips::await(unsigned int sequence, xcb_generic_error_t** error) {
    const Waiting waiting(*this);
    // The request may still sit in libxcb's buffer. Should the server read nothing, this blocks
    // until the watchdog breaks the connection off.
    xcb_flush(connection_);
    MutexLock lock(lock_);
    for (;;) {
        if (brokenOff()) {
            return nullptr;
        }
        void* answer = nullptr;
        if (reading([&] { return xcb_poll_for_reply(connection_, sequence, &answer, error); })) {
            return answer;
        }
        if (sleeping_) {
            lock.wait(arrived_);
            continue;
        }
        sleeping_ = true;
        lock.unlock();
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
        poll(fds, 2, kSleepMilliseconds);
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto taken = read(wake_, &count, sizeof count);
        }
        lock.lock();
        sleeping_ = false;
        // Whoever is still waiting looks again, and one of them takes over the socket.
        arrived_.notify_all();
    }
}

bool RoundTrips::hungUp() const {
    pollfd socket{socket_, POLLRDHUP, 0};
    return poll(&socket, 1, 0) > 0 && (socket.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

xcb_generic_event_t* RoundTrips::pollForEvent() {
    MutexLock guard(lock_);
    return reading([&] { return xcb_poll_for_event(connection_); });
}

void RoundTrips::breakOff() {
    brokenOff_.store(true, std::memory_order_release);
    // Every poll on the socket returns at once and every read and write on it fails, also
    // those inside libxcb; the waiting threads see it and leave.
    shutdown(socket_, SHUT_RDWR);
}

bool RoundTrips::stalled(Clock::time_point now) {
    if (!silent(now, kStallLimit)) {
        return false;
    }
    const Clock::time_point last{Clock::duration(lastHeard_.load(std::memory_order_acquire))};
    return now - last >= kHangLimit || !serverRuns();
}

bool RoundTrips::silentFor(Clock::duration quiet) {
    return silent(Clock::now(), quiet);
}

bool RoundTrips::silent(Clock::time_point now, Clock::duration quiet) {
    if (waiting_.load(std::memory_order_acquire) == 0 || brokenOff()) {
        return false;
    }
    const Clock::time_point last{Clock::duration(lastHeard_.load(std::memory_order_acquire))};
    if (now - last < quiet) {
        return false;
    }
    // Bytes that have come but are not read yet (a waiting thread may be slow to run) are a
    // sign of life too.
    pollfd socket{socket_, POLLIN, 0};
    if (poll(&socket, 1, 0) > 0) {
        heard(now);
        return false;
    }
    return true;
}

bool RoundTrips::serverRuns() const {
    if (serverPid_ == 0) {
        return false;
    }
    // "pid (name) state ...": the state follows the last parenthesis, as the name may hold any.
    std::ifstream file("/proc/" + std::to_string(serverPid_) + "/stat");
    std::string line;
    std::getline(file, line);
    const auto nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= line.size()) {
        return false;  // gone
    }
    const char state = line[nameEnd + 2];
    return state != 'T' && state != 't' && state != 'Z' && state != 'X';
}

}  // namespace kelm::platform::x11
