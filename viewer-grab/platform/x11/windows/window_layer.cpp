// Window layers, from a window's type and state.
#include "platform/x11/windows/window_layer.h"

#include <algorithm>

namespace kelm::platform::x11 {

// Turns a window's own hints into a layer number, in falling precedence: the first recognised
// type, then the override-redirect flag, then the above state.
std::int64_t windowLayer(const Connection& connection, std::span<const xcb_atom_t> types,
                         std::span<const xcb_atom_t> states, bool overrideRedirect) {
    auto is = [&](xcb_atom_t value, Atom which) {
        // A zero entry matches nothing, even if the connection's value for the atom were zero too.
        return value != XCB_ATOM_NONE && value == connection.atom(which);
    };
    // The first type this code knows decides, as the window type's definition asks.
    for (const xcb_atom_t type : types) {
        // These end the search without fixing a layer, so the flag and states below still count:
        // dialog then dock, with the above state, gives 3, not 20.
        if (is(type, Atom::typeNormal) || is(type, Atom::typeDialog)) {
            break;
        }
        if (is(type, Atom::typeUtility) || is(type, Atom::typeToolbar) ||
            is(type, Atom::typeSplash)) {
            return kFloatingLayer;
        }
        if (is(type, Atom::typeDock)) {
            return kDockLayer;
        }
        if (is(type, Atom::typeNotification)) {
            return kStatusLayer;
        }
        if (is(type, Atom::typeMenu) || is(type, Atom::typeDropdownMenu) ||
            is(type, Atom::typePopupMenu) || is(type, Atom::typeCombo) || is(type, Atom::typeDnd)) {
            return kPopUpMenuLayer;
        }
        if (is(type, Atom::typeTooltip)) {
            return kHelpLayer;
        }
    }
    // Reached with no type, none recognised, or normal or dialog; the flag outranks the above
    // state, giving 101 rather than 3.
    if (overrideRedirect) {
        return kPopUpMenuLayer;
    }
    const bool above = std::any_of(states.begin(), states.end(),
                                   [&](xcb_atom_t s) { return is(s, Atom::netWmStateAbove); });
    return above ? kFloatingLayer : kNormalLayer;
}

}  // namespace kelm::platform::x11
