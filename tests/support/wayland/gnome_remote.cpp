/*
 * Drives a headless mutter through its RemoteDesktop and ScreenCast D-Bus interfaces over one bus
 * connection. The constructor works in a fixed order: a remote session, a screencast session tied
 * to it by id, a recorded monitor, a signal match, then Start, and it returns once the stream's
 * PipeWire node id has arrived. The object paths gathered on the way are what pressKey and click
 * address later, both through call, which blocks for the reply and turns an error into an
 * exception. The destructor stops the remote session.
 */
#include "gnome_remote.h"

#include <cstdarg>
#include <stdexcept>

namespace kelm::waylandtest {

namespace {

using kelm::platform::wayland::portal::BusPtr;
using kelm::platform::wayland::portal::MessagePtr;
using kelm::platform::wayland::portal::SlotPtr;

constexpr const char* kRemoteService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kCastService = "org.gnome.Mutter.ScreenCast";
constexpr std::uint32_t kLeftButton = 0x110;  // BTN_LEFT

// sd-bus reports failure as a negative errno value; zero and positive results both pass.
void require(int result, const std::string& what) {
    if (result < 0) {
        throw std::runtime_error(what + " failed: " + std::to_string(result));
    }
}

// Writes the node id straight into node_, handed over as userdata; a nonzero value there ends the
// constructor's wait. Returning 0 lets other handlers see the signal too.
int onStreamAdded(sd_bus_message* message, void* userdata, sd_bus_error*) {
    sd_bus_message_read(message, "u", static_cast<std::uint32_t*>(userdata));
    return 0;
}

}  // namespace

GnomeRemote::GnomeRemote(const std::string& busAddress, const std::string& connector) {
    sd_bus* raw = nullptr;
    require(sd_bus_new(&raw), "sd_bus_new");
    bus_.reset(raw);
    require(sd_bus_set_address(raw, busAddress.c_str()), "setting the bus address");
    require(sd_bus_set_bus_client(raw, 1), "sd_bus_set_bus_client");
    require(sd_bus_start(raw), "connecting to the session bus");

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // The string read points into the message, so it is copied before MessagePtr releases the
    // reply.
    const auto path = [&](const std::string& what) {
        MessagePtr owner(reply);
        const char* value = nullptr;
        require(sd_bus_message_read(reply, "o", &value), what);
        reply = nullptr;
        return std::string(value);
    };
    // The error text is copied before sd_bus_error_free releases it.
    const auto checked = [&](int result, const std::string& what) {
        if (result < 0) {
            std::string text = what + ": " + (error.message ? error.message : "");
            sd_bus_error_free(&error);
            throw std::runtime_error(text);
        }
    };
    checked(
        sd_bus_call_method(raw, kRemoteService, "/org/gnome/Mutter/RemoteDesktop",
                           "org.gnome.Mutter.RemoteDesktop", "CreateSession", &error, &reply, ""),
        "RemoteDesktop.CreateSession");
    remotePath_ = path("RemoteDesktop.CreateSession");
    char* sessionId = nullptr;
    checked(sd_bus_get_property_string(raw, kRemoteService, remotePath_.c_str(),
                                       "org.gnome.Mutter.RemoteDesktop.Session", "SessionId",
                                       &error, &sessionId),
            "RemoteDesktop SessionId");
    const std::string id = sessionId;
    free(sessionId);
    // The session id links the two sessions, which lets pointer positions refer to the recorded
    // stream. The 1 is the number of dictionary entries that follow.
    checked(sd_bus_call_method(raw, kCastService, "/org/gnome/Mutter/ScreenCast",
                               "org.gnome.Mutter.ScreenCast", "CreateSession", &error, &reply,
                               "a{sv}", 1, "remote-desktop-session-id", "s", id.c_str()),
            "ScreenCast.CreateSession");
    castPath_ = path("ScreenCast.CreateSession");
    checked(sd_bus_call_method(raw, kCastService, castPath_.c_str(),
                               "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor", &error,
                               &reply, "sa{sv}", connector.c_str(), 0),
            "ScreenCast.RecordMonitor");
    streamPath_ = path("ScreenCast.RecordMonitor");

    sd_bus_slot* slot = nullptr;
    // The match must stand before Start: a signal sent earlier would be missed, and node_ would
    // stay 0 until the 20 seconds run out.
    require(sd_bus_match_signal(raw, &slot, kCastService, streamPath_.c_str(),
                                "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
                                onStreamAdded, &node_),
            "listening for the monitor's stream");
    SlotPtr added(slot);
    checked(
        sd_bus_call_method(raw, kRemoteService, remotePath_.c_str(),
                           "org.gnome.Mutter.RemoteDesktop.Session", "Start", &error, nullptr, ""),
        "RemoteDesktop.Start");
    const bool streaming = kelm::platform::wayland::portal::processUntil(
        raw, [this] { return node_ != 0; },
        std::chrono::steady_clock::now() + std::chrono::seconds(20));
    if (!streaming) {
        throw std::runtime_error("mutter announced no stream of monitor " + connector);
    }
}

GnomeRemote::~GnomeRemote() {
    // Errors are dropped here, because a destructor must not throw.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_call_method(bus_.get(), kRemoteService, remotePath_.c_str(),
                       "org.gnome.Mutter.RemoteDesktop.Session", "Stop", &error, nullptr, "");
    sd_bus_error_free(&error);
}

// The variadic arguments must have exactly the C types that the signature names, as nothing
// converts them: "d" takes a double, "b" an int.
void GnomeRemote::call(const char* path, const char* interface, const char* method,
                       const char* types, ...) {
    sd_bus_message* raw = nullptr;
    require(
        sd_bus_message_new_method_call(bus_.get(), &raw, kRemoteService, path, interface, method),
        method);
    MessagePtr message(raw);
    va_list arguments;
    va_start(arguments, types);
    const int appended = sd_bus_message_appendv(raw, types, arguments);
    va_end(arguments);
    require(appended, method);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The timeout is in microseconds, so this waits at most 5 seconds.
    const int result = sd_bus_call(bus_.get(), raw, 5'000'000, &error, nullptr);
    std::string text = error.message != nullptr ? error.message : "";
    sd_bus_error_free(&error);
    if (result < 0) {
        throw std::runtime_error(std::string(method) + ": " + text);
    }
}

// Sends a press and then a release; without the second call the key would stay held down.
void GnomeRemote::pressKey(std::uint32_t keysym) {
    const char* session = "org.gnome.Mutter.RemoteDesktop.Session";
    call(remotePath_.c_str(), session, "NotifyKeyboardKeysym", "ub", keysym, 1);
    call(remotePath_.c_str(), session, "NotifyKeyboardKeysym", "ub", keysym, 0);
}

// The motion goes first because a button event carries no position of its own.
void GnomeRemote::click(double x, double y) {
    const char* session = "org.gnome.Mutter.RemoteDesktop.Session";
    call(remotePath_.c_str(), session, "NotifyPointerMotionAbsolute", "sdd", streamPath_.c_str(), x,
         y);
    call(remotePath_.c_str(), session, "NotifyPointerButton", "ib", kLeftButton, 1);
    call(remotePath_.c_str(), session, "NotifyPointerButton", "ib", kLeftButton, 0);
}

}  // namespace kelm::waylandtest
