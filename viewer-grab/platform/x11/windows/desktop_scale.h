#pragma once

// How many screen pixels the desktop asks X clients to draw per point.
//
// X itself has one unit; a HiDPI desktop says its scale in the settings it publishes for
// toolkits, and a HiDPI-aware application draws at that scale. What the X server's pixels show
// is what clients drew, so the scale that matters is the one clients are told, never the
// monitor's physical density: under Xwayland on a scaled output, a compositor that enlarges X
// clients itself tells them 1 (or nothing), and the X pixels are then at 1.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/thread_safety.h"
#include "platform/x11/connection/connection.h"

namespace kelm::platform::x11 {

// A scale as the ratio of two whole numbers, so that a display mode can state it exactly.
struct DesktopScale {
    std::int64_t pixels = 1;
    std::int64_t points = 1;

    double value() const { return static_cast<double>(pixels) / static_cast<double>(points); }
    friend bool operator==(const DesktopScale&, const DesktopScale&) = default;
};

// `dotsPerInch` over the 96 that X clients take as one point per pixel, in lowest terms;
// nothing below 1 or beyond 16, or for no number at all.
std::optional<DesktopScale> scaleOfDpi(std::int64_t dotsPerInch, std::int64_t denominator = 1);

// What an XSETTINGS manager publishes (the _XSETTINGS_SETTINGS property of the owner of
// _XSETTINGS_Sn): Xft/DPI over Gdk/UnscaledDPI where both are set, else Xft/DPI (in 1024ths
// of a dot per inch) over 96, else Gdk/WindowScalingFactor. Nothing for a malformed block or
// one that states no usable scale.
std::optional<DesktopScale> scaleOfXSettings(std::span<const std::uint8_t> block);

// Xft.dpi of an X resource database (the root's RESOURCE_MANAGER text).
std::optional<DesktopScale> scaleOfResources(std::string_view resources);

// Reads the scale of a connection's screen: the settings manager's where one runs, else the
// X resources', else 1. One round trip (the selection's owner and one property) while the
// settings manager stays the same and states a scale.
class DesktopScaleReader {
  private:
    struct Names {
        xcb_atom_t selection = XCB_ATOM_NONE;  // _XSETTINGS_Sn
        xcb_atom_t settings = XCB_ATOM_NONE;   // _XSETTINGS_SETTINGS
    };

  public:
    // What read asks in its one round trip, asked and not yet answered.
    struct Question {
        std::optional<Names> atoms;  // none: the server did not answer, the scale is 1
        xcb_window_t manager = XCB_NONE;
        xcb_get_selection_owner_cookie_t owner{};
        xcb_get_property_cookie_t property{};  // the manager's settings, or the resources
    };

    // `owner` stands for the connection's life (its session): what was learnt of the server
    // is kept only while it lives.
    DesktopScale read(const Connection& connection, const std::shared_ptr<const void>& owner) {
        return answer(connection, owner, ask(connection, owner));
    }
    // read in two halves, so that its round trip can be shared with other questions: `answer`
    // takes every question `ask` asked, and may ask one more when the manager changed.
    Question ask(const Connection& connection, const std::shared_ptr<const void>& owner);
    DesktopScale answer(const Connection& connection, const std::shared_ptr<const void>& owner,
                        const Question& question);

  private:
    // Looks the atoms up once per connection; nothing when the server does not answer.
    std::optional<Names> names(const Connection& connection,
                               const std::shared_ptr<const void>& owner);

    Mutex lock_;
    // Atoms and the manager's window are the server's: kept only for the connection they came
    // from (a server restarted on the same display numbers them anew).
    std::weak_ptr<const void> named_ GUARDED_BY(lock_);
    Names names_ GUARDED_BY(lock_);
    xcb_window_t manager_ GUARDED_BY(lock_) = XCB_NONE;
};

}  // namespace kelm::platform::x11
