#pragma once

// The cache of the one-shot connection that the platform's one-shot services share.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/thread_safety.h"
#include "platform/platform_error.h"
#include "platform/x11/one_shot_capture.h"

namespace kelm::platform::x11 {

// The one-shot connection, opened when first needed and again after the server went away.
// A failed attempt answers for a short while: without a server, every request would otherwise
// try to connect.
class SessionCache : public std::enable_shared_from_this<SessionCache> {
  public:
    static constexpr auto kRetryAfterFailure = std::chrono::milliseconds(50);

    // `ahead`: sessions get ready for the first image of the whole screen as they open.
    SessionCache(std::string displayName, bool ahead)
        : displayName_(std::move(displayName)), ahead_(ahead) {}

    const std::string& displayName() const { return displayName_; }

    // The session for a capture. A caller that comes while a connection is being opened waits
    // for that attempt and takes its outcome instead of trying again; the lock is never held
    // while connecting. Without a server, a burst of requests would otherwise queue up for
    // thousands of failing connects.
    std::shared_ptr<OneShotCapture> get();

    // The session open now, if there is one; none is opened for it.
    std::shared_ptr<OneShotCapture> current();

    // Opens the session and makes what the first capture of the whole screen needs (see
    // OneShotCapture::prepare); the session, for what is left to make after the first image.
    std::shared_ptr<OneShotCapture> prepare();

    // Whether the display lets us capture, answered at once from what is known, and otherwise
    // within kPromptAnswer: a session that answers says yes, and so does a server that we
    // reached and that has stopped answering (it refused nothing; captures then run out of
    // time). A display that cannot be opened says no: never reached, or gone.
    bool captureAllowed();

    // Why there is no session although nothing was refused (see Platform::captureServiceLost).
    std::optional<PlatformError> lost();
    // Whether a capture waits on a session whose server has answered nothing for `quiet`.
    bool silentFor(std::chrono::steady_clock::duration quiet) {
        const auto session = current();
        return session && session->silentFor(quiet);
    }

  private:
    // Enough for a server that runs to answer a handshake at once.
    static constexpr std::chrono::milliseconds kStalledGreetLimit{200};
    // How long an answer that a parent waits for may wait for a connection being opened:
    // far longer than a server that runs takes to greet us and be set up, also on a busy
    // machine, and well within the second a parent gives a "status".
    static constexpr std::chrono::milliseconds kPromptAnswer{600};

    bool notAnswering() const REQUIRES(lock_);

    // A session that answers, waiting at most `bound` for one to open: an attempt under way is
    // waited for, and without one an attempt is made on a thread of its own, which goes on
    // after the bound has passed.
    std::shared_ptr<OneShotCapture> within(std::chrono::milliseconds bound);

    std::shared_ptr<OneShotCapture> open();

    const std::string displayName_;
    const bool ahead_;
    Mutex lock_;
    std::condition_variable opened_;
    std::shared_ptr<OneShotCapture> current_ GUARDED_BY(lock_);
    bool opening_ GUARDED_BY(lock_) = false;
    std::uint64_t attempts_ GUARDED_BY(lock_) = 0;  // connection attempts finished
    std::chrono::steady_clock::time_point retryAfter_ GUARDED_BY(lock_);
    // The last session stalled and none has been opened since.
    bool stalled_ GUARDED_BY(lock_) = false;
    // A session has been opened: the display was there.
    bool reached_ GUARDED_BY(lock_) = false;
    // A capture has asked for the session.
    std::atomic<bool> asked_{false};
};

}  // namespace kelm::platform::x11
