/*
 * Puts sd-bus behind a few helpers so that failures surface as exceptions and waiting has a limit.
 * `check` turns a negative return value into a throw through `throwBusFailure`, which words the
 * error with `describe`. `processUntil` drives the connection: match callbacks registered
 * elsewhere run inside it, and its `done` predicate sees the state they set. The dictionary
 * helpers move a message's read or write position, so each must leave it exactly where the next
 * call expects it.
 */
#include "platform/wayland/portal_bus.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/platform_error.h"
#include "platform/wayland/window_source.h"

namespace kelm::platform::wayland::portal {

namespace {

// The sd-bus error names this code tells apart; everything else is reported as it came.
std::string describe(int result, const sd_bus_error* error) {
    // A set bus error reads "name: message"; without one, `result` is a negative errno and is
    // flipped for strerror, so -2 gives the text of errno 2.
    if (error != nullptr && sd_bus_error_is_set(error)) {
        std::string text = error->name;
        if (error->message != nullptr) {
            text += ": ";
            text += error->message;
        }
        return text;
    }
    return std::strerror(-result);
}

// sd_bus_get_timeout answers with an absolute CLOCK_MONOTONIC time in microseconds, so
// `processUntil` needs this clock and unit to subtract from it. 5 s and 2,500 ns give 5,000,002.
std::uint64_t monotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000U +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000U;
}

}  // namespace

BusPtr openSessionBus() {
    sd_bus* bus = nullptr;
    check(sd_bus_open_user(&bus), "Could not connect to the session bus");
    return BusPtr(bus);
}

void throwBusFailure(const std::string& what, int result, const sd_bus_error* error) {
    throw PlatformError(kWaylandErrorDomain, result < 0 ? result : -EIO,
                        what + " (" + describe(result, error) + ").");
}

int check(int result, const std::string& what) {
    if (result < 0) {
        throwBusFailure(what, result);
    }
    return result;
}

bool processUntil(sd_bus* bus, const std::function<bool()>& done, Deadline deadline, int wakeFd) {
    for (;;) {
        if (done()) {
            return true;
        }
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) {
            throwBusFailure("The session bus connection broke", processed);
        }
        // More messages may already sit in sd-bus's own queue, where they no longer make the fd
        // readable, so the queue is emptied before any poll.
        if (processed > 0) {
            continue;
        }
        if (done()) {
            return true;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return false;
        }
        // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on a zero timeout.
        auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        std::uint64_t busTimeout = 0;
        if (sd_bus_get_timeout(bus, &busTimeout) > 0 && busTimeout != UINT64_MAX) {
            const std::uint64_t now = monotonicMicros();
            // A bus timeout 1,500 us ahead gives (1,500 + 999) / 1,000 = 2 ms; one already past
            // gives 0, and the next pass lets sd_bus_process deal with it.
            const auto busMs =
                static_cast<long long>(busTimeout > now ? (busTimeout - now + 999) / 1000 : 0);
            waitMs = std::min<long long>(waitMs, busMs);
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                         {wakeFd, POLLIN, 0}};
        // The 60 s cap keeps the value within poll's int even for Deadline::max(); when it runs
        // out the loop just goes round again.
        const int count =
            poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(waitMs, 60'000)));
        if (count < 0 && errno != EINTR) {
            throwBusFailure("Waiting on the session bus failed", -errno);
        }
        // The fd is not drained, so it stays readable for a later wait. After an interrupted poll
        // `revents` is still the 0 set above.
        if (wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) {
            return false;
        }
    }
}

std::string senderPathElement(sd_bus* bus) {
    const char* unique = nullptr;
    check(sd_bus_get_unique_name(bus, &unique), "The session bus gave no name");
    std::string element = unique[0] == ':' ? unique + 1 : unique;
    std::replace(element.begin(), element.end(), '.', '_');
    return element;
}

std::string newHandleToken(const char* prefix) {
    // Shared by all prefixes and threads. fetch_add returns the old value, so the first token for
    // "kelm" is "kelm1".
    static std::atomic<std::uint64_t> counter{0};
    return std::string(prefix) + std::to_string(counter.fetch_add(1) + 1);
}

void appendOption(sd_bus_message* message, const char* key, const std::string& value) {
    check(sd_bus_message_append(message, "{sv}", key, "s", value.c_str()),
          "Could not build a portal call");
}

void appendOption(sd_bus_message* message, const char* key, std::uint32_t value) {
    check(sd_bus_message_append(message, "{sv}", key, "u", value), "Could not build a portal call");
}

// A string literal passed as the value would pick this overload, because pointer to bool beats the
// conversion to std::string; string values must arrive as std::string.
void appendOption(sd_bus_message* message, const char* key, bool value) {
    check(sd_bus_message_append(message, "{sv}", key, "b", static_cast<int>(value)),
          "Could not build a portal call");
}

void readOptions(sd_bus_message* message,
                 const std::function<bool(const std::string& key, sd_bus_message*)>& entry) {
    const char* bad = "The portal sent a malformed answer";
    check(sd_bus_message_enter_container(message, 'a', "{sv}"), bad);
    for (;;) {
        const int more = check(sd_bus_message_enter_container(message, 'e', "sv"), bad);
        if (more == 0) {
            break;
        }
        const char* key = nullptr;
        check(sd_bus_message_read(message, "s", &key), bad);
        // An `entry` that returns true must have read the whole variant, or leaving the dictionary
        // entry below fails and throws.
        if (!entry(key, message)) {
            check(sd_bus_message_skip(message, "v"), bad);
        }
        check(sd_bus_message_exit_container(message), bad);
    }
    check(sd_bus_message_exit_container(message), bad);
}

std::string readStringVariant(sd_bus_message* message) {
    const char* contents = nullptr;
    const char* bad = "The portal sent a malformed answer";
    check(sd_bus_message_peek_type(message, nullptr, &contents), bad);
    if (contents == nullptr ||
        (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0)) {
        check(sd_bus_message_skip(message, "v"), bad);
        return {};
    }
    const char* text = nullptr;
    // `contents` doubles as the type to read, since "s" and "o" both come out as a C string.
    // `text` points into the message; the return copies it.
    check(sd_bus_message_read(message, "v", contents, &text), bad);
    return text;
}

}  // namespace kelm::platform::wayland::portal
