/*
 * Turns the portal's call and later signal into one blocking function. `callWithResponse`
 * subscribes, sends the call and then runs `processUntil`, during which `onResponse` fills the
 * `Pending` on the caller's stack. The slots are declared after that `Pending` and so are released
 * before it, which keeps a callback from reaching it once it is gone.
 */
#include "platform/wayland/portal_request.h"

#include <string>

namespace kelm::platform::wayland::portal {

namespace {

struct Pending {
    std::optional<PortalResponse> response;
};

int onResponse(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    auto* pending = static_cast<Pending*>(userdata);
    std::uint32_t code = 2;
    // Reading the code also moves the message on to the results dictionary, where the caller
    // starts. An unreadable code counts as 2, ended some other way.
    if (sd_bus_message_read(message, "u", &code) < 0) {
        code = 2;
    }
    // sd-bus lends the message only for the length of the callback; the extra reference keeps it
    // for the caller.
    pending->response = PortalResponse{code, MessagePtr(sd_bus_message_ref(message))};
    return 0;
}

SlotPtr subscribe(sd_bus* bus, const std::string& path, Pending* pending) {
    sd_bus_slot* slot = nullptr;
    // Only the portal itself may answer: the bus checks the sender for us.
    check(sd_bus_match_signal(bus, &slot, kPortalService, path.c_str(),
                              "org.freedesktop.portal.Request", "Response", onResponse, pending),
          "Could not listen for the portal's answer");
    return SlotPtr(slot);
}

void closeRequest(sd_bus* bus, const std::string& path) {
    // Best effort: a request that already ended has no object any more.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_call_method(bus, kPortalService, path.c_str(), "org.freedesktop.portal.Request", "Close",
                       &error, nullptr, "");
    sd_bus_error_free(&error);
}

}  // namespace

std::optional<PortalResponse> callWithResponse(
    sd_bus* bus, const char* method, const std::function<void(sd_bus_message*)>& arguments,
    const std::function<void(sd_bus_message*)>& options, Deadline deadline) {
    const std::string token = newHandleToken("kelm");
    // With the name ":1.42" and the token "kelm1" this ends in "/request/1_42/kelm1".
    std::string path =
        std::string(kPortalPath) + "/request/" + senderPathElement(bus) + "/" + token;
    Pending pending;
    SlotPtr expected = subscribe(bus, path, &pending);

    sd_bus_message* raw = nullptr;
    check(sd_bus_message_new_method_call(bus, &raw, kPortalService, kPortalPath,
                                         kScreenCastInterface, method),
          "Could not build a portal call");
    MessagePtr call(raw);
    // Arguments are written in wire order, so these must come before the options dictionary is
    // opened.
    arguments(call.get());
    check(sd_bus_message_open_container(call.get(), 'a', "{sv}"), "Could not build a portal call");
    appendOption(call.get(), "handle_token", token);
    options(call.get());
    check(sd_bus_message_close_container(call.get()), "Could not build a portal call");

    const auto left = deadline - std::chrono::steady_clock::now();
    const auto micros = std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int called =
        sd_bus_call(bus, call.get(), static_cast<std::uint64_t>(micros), &error, &reply);
    MessagePtr replyOwner(reply);
    if (called < 0) {
        const std::string what = std::string("The screen-sharing portal refused ") + method;
        try {
            // The exception copies the error's text, so the error can be freed on the way out.
            throwBusFailure(what, called, &error);
        } catch (...) {
            sd_bus_error_free(&error);
            throw;
        }
    }
    sd_bus_error_free(&error);

    // Portals older than the handle_token convention choose the path themselves.
    const char* answered = nullptr;
    check(sd_bus_message_read(reply, "o", &answered), "The portal sent a malformed answer");
    SlotPtr other;
    // Both subscriptions fill the same `pending`, so it does not matter which path the signal
    // uses. `answered` points into the reply, which `replyOwner` keeps alive.
    if (path != answered) {
        path = answered;
        other = subscribe(bus, path, &pending);
    }

    // A Response that arrived while sd_bus_call was waiting is queued by sd-bus and delivered
    // here.
    if (!processUntil(
            bus, [&] { return pending.response.has_value(); }, deadline)) {
        closeRequest(bus, path);
        return std::nullopt;
    }
    // The move is needed: the response owns its message through a unique_ptr and cannot be copied.
    return std::move(pending.response);
}

}  // namespace kelm::platform::wayland::portal
