// The screen's colour space, from the ICC profile on the root window.
#include "platform/x11/windows/root_colour_space.h"

#include <cstring>
#include <vector>

#include "platform/x11/connection/xcb_reply.h"

namespace kelm::platform::x11 {

namespace {

// Profiles are small; anything beyond 16 MiB is not one.
constexpr std::uint32_t kLongestProfileWords = 4u << 20;

}  // namespace

ColourSpaceRef RootColourSpace::read(const Connection& connection) {
    xcb_connection_t* c = connection.get();
    auto answer = reply(c, xcb_get_property_reply,
                        xcb_get_property(c, 0, connection.root(), connection.atom(Atom::iccProfile),
                                         XCB_GET_PROPERTY_TYPE_ANY, 0, kLongestProfileWords));
    // Falls back to sRGB when there is no profile or it is not made of bytes. Bytes left over mean
    // the property is longer than the limit, and a profile cut short is not used.
    if (!answer || answer->type == XCB_ATOM_NONE || answer->format != 8 ||
        answer->bytes_after != 0 || xcb_get_property_value_length(answer.get()) <= 0) {
        return ColourSpace::sRGB();
    }
    const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(answer.get()));
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(answer.get()));
    // Taken only after the reply is in, so the lock guards last_ and not the round trip.
    MutexLock guard(lock_);
    const auto& known = last_->iccProfile();
    // While the profile's bytes stay the same, callers get the same colour space object and
    // nothing is parsed again. The sizes are compared first, which keeps memcmp within both
    // buffers.
    if (known.size() != length || std::memcmp(known.data(), bytes, length) != 0) {
        last_ = ColourSpace::fromICC(std::vector<std::uint8_t>(bytes, bytes + length));
    }
    return last_;
}

}  // namespace kelm::platform::x11
