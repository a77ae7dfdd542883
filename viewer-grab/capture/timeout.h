#pragma once

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/bounded.h"
#include "base/failure.h"
#include "capture/once.h"
#include "runtime/worker.h"

namespace kelm {

// Runs `operation` on a worker of its own and waits for it at most `limit` seconds (fractions
// allowed; 0 or less, or not a number, means the limit is already up). Returns its value or
// throws its failure when it finishes first; throws GrabFailure::timeout(label) when the limit
// passes first. The loser is never cancelled: a late outcome is simply destroyed, so an
// operation whose value owns something (a started stream) releases it through that value.
template <class Operation>
auto withTimeout(double limit, std::string label, Operation operation)
    -> std::invoke_result_t<Operation&> {
    using Value = std::invoke_result_t<Operation&>;
    struct Race {
        Once once;
        std::promise<Value> outcome;
    };
    auto race = std::make_shared<Race>();
    std::future<Value> decided = race->outcome.get_future();

    // The worker keeps the race and the operation alive until the operation has run.
    auto work = std::make_shared<Operation>(std::move(operation));
    runtime::spawnOperation([race, work] {
        try {
            Value value = (*work)();
            if (race->once.claim()) {
                race->outcome.set_value(std::move(value));
            }
        } catch (...) {
            if (race->once.claim()) {
                race->outcome.set_exception(std::current_exception());
            }
        }
    });

    // The timer: at the deadline it claims the right to answer, unless the operation has.
    if (decided.wait_until(deadlineAfter(limit)) != std::future_status::ready &&
        race->once.claim()) {
        throw GrabFailure::timeout(std::move(label));
    }
    return decided.get();
}

}  // namespace kelm
