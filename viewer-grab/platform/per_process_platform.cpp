#include "platform/per_process_platform.h"

#include <algorithm>
#include <array>
#include <future>
#include <vector>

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

// The edges of `parts` that cut through the span from `low` to `high`, with the span's own.
template <class Edges>
std::vector<double> cutsOf(double low, double high, const std::vector<PointRect>& parts,
                           Edges edges) {
    std::vector<double> cuts{low, high};
    for (const PointRect& part : parts) {
        for (const double edge : edges(part)) {
            if (edge > low && edge < high) {
                cuts.push_back(edge);
            }
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// Whether every point of `rect` lies in one of `parts`. Cut along every edge of the parts, the
// rectangle falls into cells each wholly inside or wholly outside each part; a cell's centre
// tells which. A rectangle without area is never taken as covered.
bool coveredBy(const PointRect& rect, const std::vector<PointRect>& parts) {
    if (!(rect.width > 0) || !(rect.height > 0)) {
        return false;
    }
    const auto xs = cutsOf(rect.minX(), rect.maxX(), parts, [](const PointRect& part) {
        return std::array{part.minX(), part.maxX()};
    });
    const auto ys = cutsOf(rect.minY(), rect.maxY(), parts, [](const PointRect& part) {
        return std::array{part.minY(), part.maxY()};
    });
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
            const double cx = (xs[i] + xs[i + 1]) / 2;
            const double cy = (ys[j] + ys[j + 1]) / 2;
            const bool inside = std::any_of(parts.begin(), parts.end(), [&](const PointRect& p) {
                return p.minX() < cx && cx < p.maxX() && p.minY() < cy && cy < p.maxY();
            });
            if (!inside) {
                return false;
            }
        }
    }
    return true;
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

    // The second is asked only about a rectangle the first's displays leave partly uncovered: no
    // display of the second meets one of the first's, so none can meet a rectangle they cover.
    // An X11 process's window thus never waits for the second's window list.
    std::optional<std::vector<DisplayId>> displaysWithRect(const PointRect& rect,
                                                           std::size_t maxDisplays) override {
        auto first = first_->displaysWithRect(rect, maxDisplays);
        if (first && coveredByFirst(rect, *first)) {
            return first;
        }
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
    bool coveredByFirst(const PointRect& rect, const std::vector<DisplayId>& displays) {
        std::vector<PointRect> bounds;
        bounds.reserve(displays.size());
        for (const DisplayId display : displays) {
            bounds.push_back(first_->displayBounds(display));
        }
        return coveredBy(rect, bounds);
    }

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
