#pragma once

// sd-bus as the portal code uses it: owned handles, a wait for messages that ends at a deadline
// or when another fd wakes it, a{sv} option dictionaries both ways, and failures as
// PlatformErrors of the Wayland backend's domain.

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kelm::platform::wayland::portal {

using Deadline = std::chrono::steady_clock::time_point;

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// A new connection to the session bus, private to its caller: sd-bus connections are not to be
// shared between threads, and the portal ties a session to the connection that created it.
// Throws PlatformError when there is no session bus.
BusPtr openSessionBus();

// Throws a PlatformError saying what failed, from a negative sd-bus return value and the error
// that came with it (if any).
[[noreturn]] void throwBusFailure(const std::string& what, int result,
                                  const sd_bus_error* error = nullptr);
// Throws when `result` is negative; returns it otherwise.
int check(int result, const std::string& what);

// Processes incoming messages until `done` answers true (true), the deadline passes (false) or
// `wakeFd` becomes readable (false). Throws PlatformError when the connection breaks.
bool processUntil(sd_bus* bus, const std::function<bool()>& done, Deadline deadline,
                  int wakeFd = -1);

// The unique name of the connection as the portal spells it in object paths (":1.42" is
// "1_42").
std::string senderPathElement(sd_bus* bus);

// A fresh token for a portal handle (request or session): unique within this process, and a
// valid object path element.
std::string newHandleToken(const char* prefix);

// Appending one entry to an open a{sv} container.
void appendOption(sd_bus_message* message, const char* key, const std::string& value);
void appendOption(sd_bus_message* message, const char* key, std::uint32_t value);
void appendOption(sd_bus_message* message, const char* key, bool value);

// Reading an a{sv} dictionary at the message's read position: `entry` is called for each key
// with the message at the entry's variant and reads it (returning true), or returns false and
// the variant is skipped.
void readOptions(sd_bus_message* message,
                 const std::function<bool(const std::string& key, sd_bus_message*)>& entry);
// Reading a string variant ("s" or "o"); nothing is read and "" returned for any other type.
std::string readStringVariant(sd_bus_message* message);

}  // namespace kelm::platform::wayland::portal
