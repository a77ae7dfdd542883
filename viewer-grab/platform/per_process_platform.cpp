#include "platform/per_process_platform.h"

#include <algorithm>
#include <future>

namespace kelm::platform {

namespace {

// The content a platform gives, waited for: its completion may come on any thread.
Result<ShareableContent> contentOf(Platform& platform, std::optional<ProcessId> process,
                                   bool excludeDesktopWindows, bool onScreenWindowsOnly) {
    std::promise<Result<ShareableContent>> answer;
    auto future = answer.get_future();
    auto complete = [&answer](Result<ShareableContent> content) {
        answer.set_value(std::move(content));
    };
    if (process) {
        platform.getShareableContentOfProcess(*process, excludeDesktopWindows, onScreenWindowsOnly,
                                              complete);
    } else {
        platform.getShareableContent(excludeDesktopWindows, onScreenWindowsOnly, complete);
    }
    return future.get();
}

bool ownsWindow(const ShareableContent& content, ProcessId process) {
    return std::any_of(
        content.windows.begin(), content.windows.end(), [&](const ShareableWindow& window) {
            return window.owningApplication && window.owningApplication->processID == process;
        });
}

bool ownsWindow(const std::vector<WindowInfo>& list, ProcessId process) {
    return std::any_of(list.begin(), list.end(),
                       [&](const WindowInfo& window) { return window.ownerPID == process; });
}

class PerProcessPlatform : public Platform {
  public:
    PerProcessPlatform(PlatformRef first, PlatformRef second)
        : first_(std::move(first)), second_(std::move(second)) {}

    bool preflightScreenCaptureAccess() override {
        return secondCaptures() ? second_->preflightScreenCaptureAccess()
                                : first_->preflightScreenCaptureAccess();
    }
    bool requestScreenCaptureAccess() override {
        return secondCaptures() ? second_->requestScreenCaptureAccess()
                                : first_->requestScreenCaptureAccess();
    }
    // Either platform's permission lets a capture go on: the content it then asks for is the
    // serving platform's alone, and that one refuses what it may not show. Finding the serving
    // platform here would cost a listing of the first's windows for nothing.
    bool preflightScreenCaptureAccessOfProcess(ProcessId process) override {
        return first_->preflightScreenCaptureAccessOfProcess(process) ||
               second_->preflightScreenCaptureAccessOfProcess(process);
    }

    // A lost X server is the likelier cause: the second refuses rather than goes silent.
    bool captureServiceSilent(std::chrono::milliseconds quiet) override {
        return first_->captureServiceSilent(quiet) || second_->captureServiceSilent(quiet);
    }
    std::optional<PlatformError> captureServiceLost() override {
        auto lost = first_->captureServiceLost();
        return lost ? lost : second_->captureServiceLost();
    }

    // Both platforms' content; the second's windows only of processes the first has none of.
    void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                             ShareableContentCompletion completion) override {
        auto first = contentOf(*first_, std::nullopt, excludeDesktopWindows, onScreenWindowsOnly);
        auto second = contentOf(*second_, std::nullopt, excludeDesktopWindows, onScreenWindowsOnly);
        auto* firstContent = std::get_if<ShareableContent>(&first);
        auto* secondContent = std::get_if<ShareableContent>(&second);
        if (!firstContent || !secondContent) {
            completion(firstContent ? std::move(first) : std::move(second));
            return;
        }
        ShareableContent merged = std::move(*firstContent);
        for (const RunningApplication& app : secondContent->applications) {
            if (!ownsWindow(merged, app.processID)) {
                merged.applications.push_back(app);
            }
        }
        const ShareableContent firstOnly = merged;
        for (const ShareableWindow& window : secondContent->windows) {
            if (!window.owningApplication ||
                !ownsWindow(firstOnly, window.owningApplication->processID)) {
                merged.windows.push_back(window);
            }
        }
        merged.displays.insert(merged.displays.end(), secondContent->displays.begin(),
                               secondContent->displays.end());
        completion(std::move(merged));
    }

    void getShareableContentOfProcess(ProcessId process, bool excludeDesktopWindows,
                                      bool onScreenWindowsOnly,
                                      ShareableContentCompletion completion) override {
        auto first = contentOf(*first_, process, excludeDesktopWindows, onScreenWindowsOnly);
        if (const auto* content = std::get_if<ShareableContent>(&first);
            content && ownsWindow(*content, process)) {
            completion(std::move(first));
            return;
        }
        second_->getShareableContentOfProcess(process, excludeDesktopWindows, onScreenWindowsOnly,
                                              std::move(completion));
    }

    StreamRef createStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                           std::weak_ptr<StreamDelegate> delegate) override {
        return owner(filter.display.displayID)
            .createStream(filter, configuration, std::move(delegate));
    }

    bool screenshotServiceAvailable() override {
        return first_->screenshotServiceAvailable() || second_->screenshotServiceAvailable();
    }
    void captureScreenshot(const ContentFilter& filter, const StreamConfiguration& configuration,
                           SampleCompletion completion) override {
        owner(filter.display.displayID)
            .captureScreenshot(filter, configuration, std::move(completion));
    }
    void releaseCaptureSessions() override {
        first_->releaseCaptureSessions();
        second_->releaseCaptureSessions();
    }

    std::optional<DisplayMode> displayMode(DisplayId display) override {
        return owner(display).displayMode(display);
    }

    std::optional<std::vector<WindowInfo>> onScreenWindowList() override {
        auto first = first_->onScreenWindowList();
        auto second = second_->onScreenWindowList();
        if (!first || !second) {
            return first ? first : second;
        }
        const std::vector<WindowInfo> firstOnly = *first;
        for (const WindowInfo& window : *second) {
            if (!window.ownerPID || !ownsWindow(firstOnly, *window.ownerPID)) {
                first->push_back(window);
            }
        }
        return first;
    }

    std::optional<std::vector<WindowInfo>> onScreenWindowListOfProcess(ProcessId process) override {
        auto first = first_->onScreenWindowListOfProcess(process);
        if (first && ownsWindow(*first, process)) {
            return first;
        }
        return second_->onScreenWindowListOfProcess(process);
    }

    std::optional<std::vector<DisplayId>> displaysWithRect(const PointRect& rect,
                                                           std::size_t maxDisplays) override {
        auto first = first_->displaysWithRect(rect, maxDisplays);
        auto second = second_->displaysWithRect(rect, maxDisplays);
        if (!first || !second) {
            return first ? first : second;
        }
        for (const DisplayId display : *second) {
            if (first->size() < maxDisplays) {
                first->push_back(display);
            }
        }
        return first;
    }

    PointRect displayBounds(DisplayId display) override {
        return owner(display).displayBounds(display);
    }

    // Only the first's windows are imaged from the list: the second's list stays empty for the
    // processes it serves when it has no such function.
    WindowListImageFunction windowListImageFunction() override {
        return first_->windowListImageFunction();
    }

  private:
    bool secondCaptures() { return second_->screenshotServiceAvailable(); }

    Platform& owner(DisplayId display) {
        const PointRect bounds = first_->displayBounds(display);
        return bounds.width > 0 && bounds.height > 0 ? *first_ : *second_;
    }

    const PlatformRef first_;
    const PlatformRef second_;
};

}  // namespace

std::shared_ptr<Platform> makePerProcessPlatform(PlatformRef first, PlatformRef second) {
    return std::make_shared<PerProcessPlatform>(std::move(first), std::move(second));
}

}  // namespace kelm::platform
