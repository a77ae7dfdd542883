#include "capture/target.h"

#include "base/bounded.h"
#include "base/failure.h"
#include "capture/main_window.h"
#include "capture/platform_answer.h"

namespace kelm {

using namespace kelm::platform;

double displayScale(Platform& platform, DisplayId display) {
    const std::optional<DisplayMode> mode = platform.displayMode(display);
    if (mode && mode->width >= 1) {
        return static_cast<double>(mode->pixelWidth) / static_cast<double>(mode->width);
    }
    return 2.0;
}

namespace {

const ShareableWindow* mainWindow(const ShareableContent& content, ProcessId pid) {
    EarliestLargest<const ShareableWindow*> main;
    for (const ShareableWindow& window : content.windows) {
        if (window.owningApplication && window.owningApplication->processID == pid &&
            window.windowLayer == 0) {
            offerMainWindow(main, &window, window.frame);
        }
    }
    return main.chosen().value_or(nullptr);
}

const ShareableDisplay* displayOf(const ShareableContent& content, const PointRect& frame) {
    EarliestLargest<const ShareableDisplay*> chosen;
    for (const ShareableDisplay& display : content.displays) {
        offerDisplay(chosen, &display, display.frame, frame);
    }
    return chosen.chosen().value_or(nullptr);
}

}  // namespace

CaptureTarget resolveTarget(Platform& platform, ProcessId pid, const char* label) {
    requireCaptureAccess(platform, pid, label);
    Result<ShareableContent> answer = awaitPlatform<ShareableContent>([&](auto complete) {
        platform.getShareableContentOfProcess(pid, true, true, std::move(complete));
    });
    const ShareableContent* content = std::get_if<ShareableContent>(&answer);
    if (!content) {
        failCaptureAccess(platform, label);
    }

    const RunningApplication* application = nullptr;
    for (const RunningApplication& candidate : content->applications) {
        if (candidate.processID == pid) {
            application = &candidate;
            break;
        }
    }
    if (!application) {
        throw GrabFailure::notRunning();
    }
    const ShareableWindow* window = mainWindow(*content, pid);
    if (!window) {
        throw GrabFailure::notRunning();
    }
    const ShareableDisplay* display = displayOf(*content, window->frame);
    if (!display) {
        throw GrabFailure::notRunning();
    }

    CaptureTarget target;
    target.filter = ContentFilter{*display, {*application}, {}};
    target.scale = displayScale(platform, display->displayID);
    target.width = truncatedInteger(static_cast<double>(display->width) * target.scale);
    target.height = truncatedInteger(static_cast<double>(display->height) * target.scale);
    return target;
}

}  // namespace kelm
