// The X handshake, on a thread of its own so that its caller can give up in time.
#include "platform/x11/connection/handshake.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "base/thread_safety.h"

namespace kelm::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

struct Attempt {
    Clock::time_point deadline;
    Mutex lock;
    std::condition_variable ended;
    bool done GUARDED_BY(lock) = false;
    // Its caller gave up: whatever it makes is closed again.
    bool abandoned GUARDED_BY(lock) = false;
    Greeting greeting GUARDED_BY(lock);
};

Mutex pendingLock;

// The attempt under way for each display. Never destroyed: attempt threads may outlive static
// destruction.
std::map<std::string, std::shared_ptr<Attempt>>& pending() REQUIRES(pendingLock) {
    static auto* attempts = new std::map<std::string, std::shared_ptr<Attempt>>();
    return *attempts;
}

void forget(const std::string& displayName, const std::shared_ptr<Attempt>& attempt) {
    MutexLock guard(pendingLock);
    const auto found = pending().find(displayName);
    if (found != pending().end() && found->second == attempt) {
        pending().erase(found);
    }
}

// libXau, which finds the display's credentials, keeps their file name in one static buffer:
// handshakes of this process take turns.
Mutex& handshakeLock() {
    static auto* lock = new Mutex();
    return *lock;
}

void greet(const std::string& displayName, const std::shared_ptr<Attempt>& attempt) {
    Greeting greeting;
    {
        MutexLock guard(handshakeLock());
        greeting.connection =
            xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &greeting.screen);
    }
    if (xcb_connection_has_error(greeting.connection)) {
        xcb_disconnect(greeting.connection);
        greeting.connection = nullptr;
    }
    forget(displayName, attempt);
    bool abandoned = false;
    {
        MutexLock guard(attempt->lock);
        attempt->done = true;
        abandoned = attempt->abandoned;
        if (!abandoned) {
            attempt->greeting = greeting;
        }
    }
    attempt->ended.notify_all();
    if (abandoned && greeting.connection != nullptr) {
        xcb_disconnect(greeting.connection);
    }
}

}  // namespace

std::optional<Greeting> greetWithin(const std::string& displayName,
                                    std::chrono::milliseconds limit) {
    for (;;) {
        std::shared_ptr<Attempt> attempt;
        bool mine = false;
        {
            MutexLock guard(pendingLock);
            auto& slot = pending()[displayName];
            if (!slot) {
                slot = std::make_shared<Attempt>();
                slot->deadline = Clock::now() + limit;
                mine = true;
            }
            attempt = slot;
        }
        if (mine) {
            try {
                std::thread(greet, displayName, attempt).detach();
            } catch (const std::system_error&) {
                forget(displayName, attempt);
                return std::nullopt;
            }
        }
        MutexLock lock(attempt->lock);
        while (!attempt->done) {
            if (lock.waitUntil(attempt->ended, attempt->deadline) == std::cv_status::timeout) {
                break;
            }
        }
        const bool ended = attempt->done;
        if (mine) {
            if (!ended) {
                attempt->abandoned = true;
                return std::nullopt;
            }
            if (attempt->greeting.connection == nullptr) {
                return std::nullopt;
            }
            return attempt->greeting;
        }
        if (!ended) {
            return std::nullopt;
        }
        // Another caller's attempt ended in time, so the server answers again: make our own.
    }
}

}  // namespace kelm::platform::x11
