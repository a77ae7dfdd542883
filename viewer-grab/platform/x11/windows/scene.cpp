// What a capture of a content filter shows: its display and its applications' windows.
#include "platform/x11/windows/scene.h"

#include <algorithm>

namespace kelm::platform::x11 {

// Narrows a front-to-back window list to the windows owned by the filter's applications, then
// derives from those the bottom-to-top list to draw. This overload only makes the listing and
// hands it to the other, which does the work.
std::optional<FilterScene> sceneOf(const Connection& connection, const ContentFilter& filter,
                                   bool onScreenOnly) {
    return sceneOf(connection, filter, listWindows(connection, onScreenOnly));
}

std::optional<FilterScene> sceneOf(const Connection& connection, const ContentFilter& filter,
                                   const std::vector<TopLevel>& listed) {
    const auto monitors = listMonitors(connection);
    const auto monitor = std::find_if(monitors.begin(), monitors.end(), [&](const Monitor& m) {
        return m.id == filter.display.displayID;
    });
    if (monitor == monitors.end()) {
        return std::nullopt;
    }
    FilterScene scene(*monitor);
    // A window whose process is unknown belongs to no application, so it is left out.
    auto included = [&](const TopLevel& w) {
        return w.pid &&
               std::any_of(filter.includedApplications.begin(), filter.includedApplications.end(),
                           [&](const auto& app) { return app.processID == *w.pid; });
    };
    for (const TopLevel& window : listed) {
        if (included(window)) {
            scene.windows.push_back(window);
        }
    }
    // Pointers are taken only once windows has stopped growing, as a push_back could move its
    // elements. Walking backwards turns A, B, C into C, B, A.
    for (auto it = scene.windows.rbegin(); it != scene.windows.rend(); ++it) {
        // An excepted window stays in windows and is only kept out of shown.
        const bool excepted =
            std::find(filter.exceptedWindows.begin(), filter.exceptedWindows.end(), it->id) !=
            filter.exceptedWindows.end();
        if (it->viewable && !excepted) {
            scene.shown.push_back(&*it);
        }
    }
    return scene;
}

}  // namespace kelm::platform::x11
