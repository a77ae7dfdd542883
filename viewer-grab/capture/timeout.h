#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/bounded.h"
#include "base/failure.h"
#include "base/thread_safety.h"
#include "runtime/clock.h"
#include "runtime/worker.h"

namespace kelm {

// Runs `operation` on a worker of its own and waits for it at most `limit` seconds of `clock`
// (fractions allowed; 0 or less, or not a number, means the limit is already up). Returns its
// value or throws its failure when it finishes first; throws GrabFailure::timeout(label) when
// the limit passes first. The loser is never cancelled: a late outcome is simply destroyed, so
// an operation whose value owns something (a started stream) releases it through that value.
// With `heardFrom`, for an operation that only ever waits on a service that answers (or is
// held by someone else and does not): each time the limit passes while `heardFrom()` says
// that the service is still answering, the operation is given another `limit`.
template <class Operation, class HeardFrom = bool (*)()>
auto withTimeout(
    const runtime::Clock& clock, double limit, std::string label, Operation operation,
    HeardFrom heardFrom = [] { return false; }) -> std::invoke_result_t<Operation&> {
    using Value = std::invoke_result_t<Operation&>;
    // Whoever sets `decided` first (the operation or the limit) gives the outcome.
    struct Race {
        Mutex lock;
        std::condition_variable changed;
        bool decided GUARDED_BY(lock) = false;
        std::optional<Value> value GUARDED_BY(lock);
        std::exception_ptr failure GUARDED_BY(lock);
    };
    auto race = std::make_shared<Race>();

    // The worker keeps the race and the operation alive until the operation has run.
    auto work = std::make_shared<Operation>(std::move(operation));
    runtime::spawnOperation([race, work] {
        // Declared before the lock, so that a late value is destroyed after letting go of it.
        std::optional<Value> value;
        std::exception_ptr failure;
        try {
            value.emplace((*work)());
        } catch (...) {
            failure = std::current_exception();
        }
        {
            MutexLock guard(race->lock);
            if (race->decided) {
                return;
            }
            race->decided = true;
            if (value) {
                race->value.emplace(std::move(*value));
            }
            race->failure = std::move(failure);
        }
        race->changed.notify_all();
    });

    MutexLock guard(race->lock);
    while (!clock.waitUntil(race->changed, guard.native(), deadlineAfter(clock.now(), limit),
                            [&]() REQUIRES(race->lock) { return race->decided; })) {
        guard.unlock();
        const bool answering = heardFrom();
        guard.lock();
        if (race->decided) {
            break;
        }
        if (!answering) {
            race->decided = true;
            throw GrabFailure::timeout(std::move(label));
        }
    }
    if (race->failure) {
        std::rethrow_exception(race->failure);
    }
    return std::move(*race->value);
}

}  // namespace kelm
