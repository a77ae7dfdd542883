#pragma once

#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "capture/once.h"
#include "platform/platform.h"

namespace kelm {

// Blocks the calling worker until an asynchronous platform operation answers, and returns the
// answer. `start` receives the completion to hand to the platform. A second call of the
// completion is ignored; a completion the platform drops without calling becomes a platform
// error, so the waiting worker always ends.
template <class T, class Start>
platform::Result<T> awaitPlatform(Start&& start) {
    struct Answer {
        Once once;
        std::promise<platform::Result<T>> result;
    };
    auto answer = std::make_shared<Answer>();
    std::future<platform::Result<T>> arrived = answer->result.get_future();
    // Only the completion keeps the promise, so a dropped completion breaks it.
    std::forward<Start>(start)([answer = std::move(answer)](platform::Result<T> result) {
        if (answer->once.claim()) {
            answer->result.set_value(std::move(result));
        }
    });
    try {
        return arrived.get();
    } catch (const std::future_error&) {
        return platform::PlatformError(platform::kStreamErrorDomain, -1,
                                       "The screen service dropped its answer.");
    }
}

// The same for operations whose completion carries only an optional error.
template <class Start>
std::optional<platform::PlatformError> awaitPlatformError(Start&& start) {
    auto result = awaitPlatform<bool>([&](auto complete) {
        std::forward<Start>(start)(
            [complete = std::move(complete)](std::optional<platform::PlatformError> error) {
                if (error) {
                    complete(std::move(*error));
                } else {
                    complete(true);
                }
            });
    });
    if (auto* error = std::get_if<platform::PlatformError>(&result)) {
        return std::move(*error);
    }
    return std::nullopt;
}

}  // namespace kelm
