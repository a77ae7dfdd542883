#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace kelm {

// SIGINT, SIGTERM and SIGHUP, taken by one thread of their own with sigwait instead of by a
// handler, so that what they set off is ordinary code: removing files, printing, taking a lock.
// A signal that the parent set to be ignored (nohup, a background job) stays ignored.
class StopSignals {
  public:
    // Blocks the signals in the calling thread and every thread it starts later, so it must
    // run before any other thread is started.
    StopSignals();
    // Wakes the waiting thread and waits for it to end.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Starts waiting; each signal that comes runs onSignal with its number on the waiting
    // thread, one at a time.
    void start(std::function<void(int)> onSignal);

  private:
    sigset_t waited_{};
    int wake_ = 0;  // one of the waited signals, sent to the thread to end it; 0 when none
    std::atomic<bool> ending_{false};
    std::thread waiter_;
};

// "SIGINT" and the like, for the line that says why the join stopped.
const char* signalName(int signal);

}  // namespace kelm
