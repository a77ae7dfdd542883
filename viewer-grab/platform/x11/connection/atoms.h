#pragma once

// The atoms every connection interns when it opens, by name in connection.cpp.

#include <cstddef>

namespace kelm::platform::x11 {

enum class Atom : std::size_t {
    wmState,
    netWmPid,
    netWmWindowType,
    netWmState,
    netWmStateAbove,
    typeDesktop,
    typeDock,
    typeToolbar,
    typeMenu,
    typeUtility,
    typeSplash,
    typeDialog,
    typeDropdownMenu,
    typePopupMenu,
    typeTooltip,
    typeNotification,
    typeCombo,
    typeDnd,
    typeNormal,
    iccProfile,
    count,
};

}  // namespace kelm::platform::x11
