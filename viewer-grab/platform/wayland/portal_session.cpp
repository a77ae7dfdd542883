/*
 * Runs one screen-cast session on a bus connection of its own. The constructor creates the session
 * and subscribes to its end, `start` selects a window and starts the stream, `openPipeWireRemote`
 * fetches the stream's fd, and `watchClosed` hands the waiting to a thread. From then on that
 * thread drives `bus_`, so the other calls must come before it, and the destructor stops the
 * thread before using the bus again. `sessionPath_` ties the calls together, and `closedByPortal_`
 * carries the portal's Closed signal to the watcher and the destructor.
 */
#include "platform/wayland/portal_session.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/platform_error.h"
#include "platform/wayland/portal_request.h"
#include "platform/wayland/window_source.h"

namespace kelm::platform::wayland::portal {

namespace {

constexpr std::uint32_t kWindowSource = 2;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Serves twice in `start`: as a bit tested in AvailableCursorModes and as the mode then asked for.
constexpr std::uint32_t kCursorHidden = 1;

// Never less than 1, since sd-bus reads a timeout of 0 as its default one.
std::uint64_t microsUntil(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<std::uint64_t>(std::max<std::int64_t>(1, left.count()));
}

// For answers that arrived but are of no use, where there is no bus error to quote. It returns the
// exception; the caller throws it.
PlatformError portalFailure(const std::string& text) {
    return PlatformError(kWaylandErrorDomain, -EIO, text);
}

// A property that cannot be read counts as 0, so `start` finds no bit set and leaves the cursor
// option out.
std::uint32_t readU32Property(sd_bus* bus, const char* name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::uint32_t value = 0;
    const int result = sd_bus_get_property_trivial(bus, kPortalService, kPortalPath,
                                                   kScreenCastInterface, name, &error, 'u', &value);
    sd_bus_error_free(&error);
    return result < 0 ? 0 : value;
}

// The first stream of Start's "streams": a(ua{sv}), the node id and its properties.
void readFirstStream(sd_bus_message* message, ChosenWindow& chosen) {
    const char* bad = "The portal sent a malformed answer";
    check(sd_bus_message_enter_container(message, 'v', "a(ua{sv})"), bad);
    check(sd_bus_message_enter_container(message, 'a', "(ua{sv})"), bad);
    // Entering returns 0 when the array is empty, and `chosen` then stays as it was.
    if (check(sd_bus_message_enter_container(message, 'r', "ua{sv}"), bad) > 0) {
        check(sd_bus_message_read(message, "u", &chosen.nodeId), bad);
        readOptions(message, [&](const std::string& key, sd_bus_message* m) {
            if (key != "size") {
                return false;
            }
            std::int32_t width = 0;
            std::int32_t height = 0;
            // The size is a pair of signed 32-bit numbers inside the variant; another type throws.
            // Without a "size" entry the width and height are not touched.
            check(sd_bus_message_read(m, "v", "(ii)", &width, &height), bad);
            chosen.width = width;
            chosen.height = height;
            return true;
        });
        check(sd_bus_message_exit_container(message), bad);
    }
    // Only one window is ever selected; any further stream is left unread.
    check(sd_bus_message_exit_container(message), bad);
    check(sd_bus_message_exit_container(message), bad);
}

}  // namespace

ScreenCastSession::ScreenCastSession(Deadline deadline) : bus_(openSessionBus()) {
    const std::string sessionToken = newHandleToken("kelm_session");
    std::optional<PortalResponse> created = callWithResponse(
        bus_.get(), "CreateSession", [](sd_bus_message*) {},
        [&](sd_bus_message* options) {
            appendOption(options, "session_handle_token", sessionToken);
        },
        deadline);
    // A throw from the constructor skips the destructor and its Close call; the session then ends
    // with its connection, when `bus_` is released.
    if (!created || created->code != PortalResponse::kSuccess) {
        throw portalFailure("The screen-sharing portal did not create a session.");
    }
    readOptions(created->message.get(), [&](const std::string& key, sd_bus_message* m) {
        if (key != "session_handle") {
            return false;
        }
        sessionPath_ = readStringVariant(m);
        return true;
    });
    // An empty path covers both a missing "session_handle" and one that is not a string or object
    // path.
    if (sessionPath_.empty() || !sd_bus_object_path_is_valid(sessionPath_.c_str())) {
        throw portalFailure("The screen-sharing portal created no usable session.");
    }
    sd_bus_slot* slot = nullptr;
    // sd-bus keeps the bare `this`, so the object must stay at its address for as long as
    // `closedSlot_` lives.
    check(sd_bus_match_signal(bus_.get(), &slot, kPortalService, sessionPath_.c_str(),
                              "org.freedesktop.portal.Session", "Closed", onClosed, this),
          "Could not listen for the end of the screen-sharing session");
    closedSlot_.reset(slot);
}

ScreenCastSession::~ScreenCastSession() {
    // The watcher has to be out of `processUntil` before the Close call below, as two threads must
    // not use the connection at once.
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        // Makes the eventfd readable, which ends the watcher's wait without calling its notice.
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
        if (watcher_.get_id() == std::this_thread::get_id()) {
            // Destroyed from inside the notice: the thread touches nothing after it returns.
            watcher_.detach();
        } else {
            watcher_.join();
        }
    }
    // Closed only now, because the watcher polls this fd until it has been joined or has left its
    // wait.
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
    // A session the portal has already closed needs no Close. Otherwise the call is a best effort
    // and its error is dropped.
    if (!closedByPortal_) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_call_method(bus_.get(), kPortalService, sessionPath_.c_str(),
                           "org.freedesktop.portal.Session", "Close", &error, nullptr, "");
        sd_bus_error_free(&error);
    }
}

// Makes two requests in turn, SelectSources and Start, against one shared deadline. Running out of
// time in either gives `noAnswer`; only a cancelled Start counts as `declined`, while a cancelled
// SelectSources is `failed`.
StartOutcome ScreenCastSession::start(const std::string& restoreToken, Deadline deadline) {
    const bool canHideCursor =
        (readU32Property(bus_.get(), "AvailableCursorModes") & kCursorHidden) != 0;
    const auto session = [&](sd_bus_message* call) {
        check(sd_bus_message_append(call, "o", sessionPath_.c_str()),
              "Could not build a portal call");
    };
    std::optional<PortalResponse> selected = callWithResponse(
        bus_.get(), "SelectSources", session,
        [&](sd_bus_message* options) {
            appendOption(options, "types", kWindowSource);
            appendOption(options, "multiple", false);
            // The mode is sent only if the portal lists it; otherwise the portal's own default
            // applies.
            if (canHideCursor) {
                appendOption(options, "cursor_mode", kCursorHidden);
            }
            appendOption(options, "persist_mode", kPersistUntilRevoked);
            // With no earlier grant the key is left out altogether.
            if (!restoreToken.empty()) {
                appendOption(options, "restore_token", restoreToken);
            }
        },
        deadline);
    if (!selected) {
        return StartOutcome::noAnswer;
    }
    if (selected->code != PortalResponse::kSuccess) {
        return StartOutcome::failed;
    }

    std::optional<PortalResponse> started = callWithResponse(
        bus_.get(), "Start",
        [&](sd_bus_message* call) {
            // The session path comes first, then the string, then the dictionary that
            // `callWithResponse` adds.
            session(call);
            check(sd_bus_message_append(call, "s", ""), "Could not build a portal call");
        },
        [](sd_bus_message*) {}, deadline);
    if (!started) {
        return StartOutcome::noAnswer;
    }
    if (started->code == PortalResponse::kCancelled) {
        return StartOutcome::declined;
    }
    if (started->code != PortalResponse::kSuccess) {
        return StartOutcome::failed;
    }
    bool sawStream = false;
    // Entries are handled in the order they were sent, so `chosen_` can hold a new restore token
    // even when the outcome is `failed`.
    readOptions(started->message.get(), [&](const std::string& key, sd_bus_message* m) {
        if (key == "restore_token") {
            chosen_.restoreToken = readStringVariant(m);
            return true;
        }
        if (key == "streams") {
            readFirstStream(m, chosen_);
            // A node id of 0 counts as no stream.
            sawStream = chosen_.nodeId != 0;
            return true;
        }
        return false;
    });
    return sawStream ? StartOutcome::started : StartOutcome::failed;
}

int ScreenCastSession::openPipeWireRemote(Deadline deadline) {
    sd_bus_message* raw = nullptr;
    check(sd_bus_message_new_method_call(bus_.get(), &raw, kPortalService, kPortalPath,
                                         kScreenCastInterface, "OpenPipeWireRemote"),
          "Could not build a portal call");
    MessagePtr call(raw);
    // The 0 is the number of dictionary entries, so an empty options dictionary is sent.
    check(sd_bus_message_append(call.get(), "oa{sv}", sessionPath_.c_str(), 0),
          "Could not build a portal call");
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call(bus_.get(), call.get(), microsUntil(deadline), &error, &reply);
    MessagePtr replyOwner(reply);
    if (result < 0) {
        try {
            throwBusFailure("The screen-sharing portal gave no PipeWire remote", result, &error);
        } catch (...) {
            sd_bus_error_free(&error);
            throw;
        }
    }
    int fd = -1;
    check(sd_bus_message_read(reply, "h", &fd), "The portal sent a malformed answer");
    // The message owns the fd it carries.
    const int owned = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The duplicate outlives the reply and belongs to the caller, who must close it. Asking for 3
    // or higher keeps it off the standard streams' numbers, and it is closed on exec.
    if (owned < 0) {
        throwBusFailure("Could not keep the PipeWire remote", -errno);
    }
    return owned;
}

// Call it at most once: assigning over a running std::thread ends the process. `wakeFd_` must
// exist before the thread starts, because `watch` reads it.
void ScreenCastSession::watchClosed(std::function<void()> closed) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        throwBusFailure("Could not watch the screen-sharing session", -errno);
    }
    watcher_ = std::thread([this, closed = std::move(closed)] { watch(closed); });
}

// The wait ends in one of three ways: the Closed signal gives true, the destructor's wake-up gives
// false and stays silent, and a broken connection throws and counts as ended. A Closed that came
// before the thread started is seen at the first check. `closed` is taken by value, so it survives
// the session being destroyed from inside it.
void ScreenCastSession::watch(std::function<void()> closed) {
    bool ended = false;
    try {
        ended = processUntil(
            bus_.get(), [this] { return closedByPortal_; }, Deadline::max(), wakeFd_);
    } catch (const PlatformError&) {
        ended = true;  // the portal or the bus went away: the stream is over as well
    }
    if (ended) {
        closed();  // the last thing this thread does: the session may be gone when it returns
    }
}

// Only sets the flag. The notice runs later from `watch`, outside sd-bus's dispatch, where the
// session and its connection may be destroyed.
int ScreenCastSession::onClosed(sd_bus_message*, void* userdata, sd_bus_error*) {
    static_cast<ScreenCastSession*>(userdata)->closedByPortal_ = true;
    return 0;
}

}  // namespace kelm::platform::wayland::portal
