#pragma once

// Every wait for an X server's answers: bounded in time, shared by many threads.

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>

#include <sys/types.h>

#include "base/thread_safety.h"

namespace kelm::platform::x11 {

// How long a connection may keep a caller waiting without a byte from its server before it is
// taken for gone, when the system has stopped the server or cannot tell whether it runs. A
// healthy server sends something far sooner (the largest image read streams its bytes within
// tens of milliseconds); a stopped one never does. A caller that meets a stopped server has
// its answer after about this long.
inline constexpr std::chrono::milliseconds kStallLimit{2000};
// The same for a server that runs: it may be busy with other clients for a while (a burst of
// streams, a grab of the whole server by a window manager), but one that stays silent this long
// hangs.
inline constexpr std::chrono::milliseconds kHangLimit{20000};

// The answers of one connection, awaited by any number of threads at once. libxcb's own waiting
// cannot be used: it has no time limit, and when the connection fails under several waiting
// threads, libxcb 1.15 may leave one of them spinning for good with the connection locked.
// Here libxcb is only ever asked for what it holds already (xcb_poll_for_reply); one waiting
// thread at a time sleeps on the socket, and whoever reads from it wakes the others. A stall
// watchdog breaks off a connection whose server stays silent past kStallLimit, which ends every
// wait, read and write on it at once.
class RoundTrips {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RoundTrips(xcb_connection_t* connection);
    ~RoundTrips();
    RoundTrips(const RoundTrips&) = delete;
    RoundTrips& operator=(const RoundTrips&) = delete;

    // The answer to request `sequence`: its reply, or nothing with `error` set to the error it
    // caused; nothing at all when the connection failed or was broken off. The request is sent
    // first if it is still queued.
    void* await(unsigned int sequence, xcb_generic_error_t** error);

    // The next event or unchecked error, without waiting; a read from the socket it makes wakes
    // the waiting threads as any other does.
    xcb_generic_event_t* pollForEvent();

    // Ends every use of the connection now: waits end with nothing, requests fail.
    void breakOff();
    bool brokenOff() const { return brokenOff_.load(std::memory_order_acquire); }
    // Whether the server has closed its end: known without a request, so without waiting.
    bool hungUp() const;

    // Whether someone waits while the server has sent nothing for longer than the limit. Never
    // blocks: the watchdog asks it while threads may be stuck inside libxcb.
    bool stalled(Clock::time_point now);
    // Whether someone waits while the server has sent nothing for at least `quiet`: another
    // client holds it, or it stopped. Never blocks, and breaks nothing off.
    bool silentFor(Clock::duration quiet);

  private:
    class Waiting;

    void heard(Clock::time_point when);
    // Whether someone waits and nothing has come from the server in the `quiet` before `now`.
    bool silent(Clock::time_point now, Clock::duration quiet);
    // Calls `read` (an XCB call that may read from the socket) and wakes the others when it
    // did read.
    template <class Read>
    auto reading(Read read) REQUIRES(lock_);

    // Whether the server's process runs (is neither stopped nor gone), as far as this machine
    // can tell; false for a server elsewhere.
    bool serverRuns() const;

    xcb_connection_t* const connection_;
    const int socket_;
    const pid_t serverPid_;  // 0 when unknown
    const int wake_;  // eventfd: tells the thread sleeping on the socket that others have read

    Mutex lock_;
    std::condition_variable arrived_;          // something was read: look again
    bool sleeping_ GUARDED_BY(lock_) = false;  // a thread sleeps on the socket

    std::atomic<int> waiting_{0};
    std::atomic<Clock::rep> lastHeard_{0};
    std::atomic<bool> brokenOff_{false};
};

}  // namespace kelm::platform::x11
