/*
 * Blocks the stop signals that are not ignored and hands them to a callback from a thread looping
 * in sigwait. That thread inherits the constructor's mask, so the signals stay pending until
 * sigwait takes them. The destructor ends the loop by sending the thread a signal from its own
 * set.
 */
#include "stop_signals.h"

#include <pthread.h>

namespace kelm {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool ignored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

StopSignals::StopSignals() {
    sigemptyset(&waited_);
    for (const int signal : kStopSignals) {
        if (!ignored(signal)) {
            sigaddset(&waited_, signal);
            // The last one added stays: SIGHUP when none is ignored.
            wake_ = signal;
        }
    }
    pthread_sigmask(SIG_BLOCK, &waited_, nullptr);
}

StopSignals::~StopSignals() {
    if (!waiter_.joinable()) {
        return;
    }
    // Set before the signal is sent, so the woken loop returns instead of passing it to onSignal.
    ending_ = true;
    // Sent to the thread itself, the signal stays pending for it alone until its sigwait.
    pthread_kill(waiter_.native_handle(), wake_);
    waiter_.join();
}

void StopSignals::start(std::function<void(int)> onSignal) {
    if (wake_ == 0) {
        return;
    }
    waiter_ = std::thread([this, onSignal = std::move(onSignal)] {
        for (;;) {
            int signal = 0;
            if (sigwait(&waited_, &signal) != 0 || ending_) {
                return;
            }
            onSignal(signal);
        }
    });
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

}  // namespace kelm
