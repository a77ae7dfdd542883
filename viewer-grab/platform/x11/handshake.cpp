/*
 * Opens a connection under a time limit by running the caller's function on a detached thread and
 * waiting on an attempt record both share. The map of pending attempts, under a lock of its own,
 * lets callers for the same display join the attempt under way. Only the caller that started an
 * attempt receives its connection; a joiner takes its timely end as a cue to go round again.
 */
#include "platform/x11/handshake.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/x11/connection.h"

namespace kelm::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

struct Attempt {
    // Set under pendingLock before the attempt's thread starts and not changed after, so it is
    // read without `lock`.
    Clock::time_point deadline;
    std::mutex lock;  // guards the fields below
    std::condition_variable ended;
    bool done = false;
    std::shared_ptr<Connection> connection;
};

std::mutex pendingLock;

// The attempt under way for each display. Never destroyed: attempt threads may outlive static
// destruction.
std::map<std::string, std::shared_ptr<Attempt>>& pending() {
    static auto* attempts = new std::map<std::string, std::shared_ptr<Attempt>>();
    return *attempts;
}

void forget(const std::string& displayName, const std::shared_ptr<Attempt>& attempt) {
    std::lock_guard guard(pendingLock);
    const auto found = pending().find(displayName);
    if (found != pending().end() && found->second == attempt) {
        pending().erase(found);
    }
}

}  // namespace

std::shared_ptr<Connection> connectWithin(
    const std::string& displayName, std::chrono::milliseconds limit,
    const std::function<std::shared_ptr<Connection>()>& connect) {
    for (;;) {
        std::shared_ptr<Attempt> attempt;
        bool mine = false;
        {
            std::lock_guard guard(pendingLock);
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
                // Captures copies, as this thread may still run after the caller has given up and
                // returned.
                std::thread([attempt, displayName, connect] {
                    auto connection = connect();
                    // Forgotten before `done` is set: a joiner woken by it looks in the map again,
                    // and would otherwise find this finished attempt and loop on it.
                    forget(displayName, attempt);
                    {
                        std::lock_guard guard(attempt->lock);
                        attempt->connection = std::move(connection);
                        attempt->done = true;
                    }
                    attempt->ended.notify_all();
                }).detach();
            } catch (const std::system_error&) {
                forget(displayName, attempt);
                return nullptr;
            }
        }
        std::unique_lock lock(attempt->lock);
        // With a limit of 5 s, a caller joining 3 s in waits 2 s; one joining at 6 s gets null at
        // once unless `done` is set.
        if (!attempt->ended.wait_until(lock, attempt->deadline, [&] { return attempt->done; })) {
            return nullptr;  // a connection made later is dropped by the attempt's thread
        }
        if (mine) {
            return std::move(attempt->connection);
        }
        // Another caller's attempt ended in time, so the server greets again: make our own.
    }
}

}  // namespace kelm::platform::x11
