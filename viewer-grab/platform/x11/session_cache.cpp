// The cache of the one-shot connection that the platform's one-shot services share.
#include "platform/x11/session_cache.h"

#include <system_error>
#include <thread>

#include "platform/x11/connection/x11_errors.h"

namespace kelm::platform::x11 {

std::shared_ptr<OneShotCapture> SessionCache::get() {
    asked_ = true;
    return open();
}

std::shared_ptr<OneShotCapture> SessionCache::current() {
    MutexLock guard(lock_);
    return current_;
}

std::shared_ptr<OneShotCapture> SessionCache::prepare() {
    auto session = open();
    if (session) {
        session->prepare(asked_);
    }
    return session;
}

bool SessionCache::captureAllowed() {
    if (within(kPromptAnswer)) {
        return true;
    }
    MutexLock guard(lock_);
    return reached_ && notAnswering();
}

std::optional<PlatformError> SessionCache::lost() {
    MutexLock guard(lock_);
    if (!reached_ || (current_ && !current_->broken())) {
        return std::nullopt;
    }
    if (notAnswering()) {
        return PlatformError(kPlatformErrorDomain, kNotAnswering,
                             "The X display did not answer in time");
    }
    return x11Error(Failure::serverGone);
}

bool SessionCache::notAnswering() const {
    return stalled_ || (current_ && current_->stalled());
}

std::shared_ptr<OneShotCapture> SessionCache::within(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    MutexLock guard(lock_);
    if (current_ && !current_->broken()) {
        return current_;
    }
    if (!current_ && std::chrono::steady_clock::now() < retryAfter_) {
        return nullptr;  // no server a moment ago
    }
    const std::uint64_t before = attempts_;
    if (!opening_) {
        guard.unlock();
        try {
            std::thread([self = shared_from_this()] { self->open(); }).detach();
        } catch (const std::system_error&) {
            return open();  // no thread to spare: the caller waits for it
        }
        guard.lock();
    }
    const auto answers = [&]() REQUIRES(lock_) { return current_ && !current_->broken(); };
    while (attempts_ == before && !answers() &&
           guard.waitUntil(opened_, deadline) == std::cv_status::no_timeout) {
    }
    return answers() ? current_ : nullptr;
}

std::shared_ptr<OneShotCapture> SessionCache::open() {
    MutexLock guard(lock_);
    if (current_ && !current_->broken()) {
        return current_;
    }
    if (opening_) {
        const std::uint64_t attempt = attempts_;
        while (attempts_ == attempt) {
            guard.wait(opened_);
        }
        return current_;
    }
    if (!current_ && std::chrono::steady_clock::now() < retryAfter_) {
        return nullptr;  // no server a moment ago
    }
    // Once the server has stopped answering, every attempt would wait out the handshake
    // again: each gives it only a moment until one gets through.
    stalled_ = notAnswering();
    const auto greetLimit = stalled_ ? kStalledGreetLimit : kStallLimit;
    opening_ = true;
    guard.unlock();
    std::shared_ptr<OneShotCapture> session;
    try {
        session = OneShotCapture::open(displayName_, greetLimit, ahead_);
    } catch (...) {
        // Counts as no server; the waiters must still be let go.
    }
    guard.lock();
    current_ = session;
    stalled_ = stalled_ && !session;
    reached_ = reached_ || session;
    if (!session) {
        retryAfter_ = std::chrono::steady_clock::now() + kRetryAfterFailure;
    }
    opening_ = false;
    ++attempts_;
    guard.unlock();
    opened_.notify_all();
    return session;
}

}  // namespace kelm::platform::x11
