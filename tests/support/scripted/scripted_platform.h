#pragma once

// A platform whose every answer a test sets: permission, shareable content, display modes, the
// window list, displays, window-list images (or no such function), streams with their start,
// samples and stop notices, and the screenshot service (or none). Asynchronous answers come
// immediately, after a delay on a thread of their own, or never (see Timing).
//
// Setters may be called at any time, also while other threads use the platform; each call
// reads the script as it stands then.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "deliveries.h"
#include "platform/platform.h"
#include "scripted_stream.h"

namespace kelm::scripted {

// What the window-list image function was asked for.
struct ImageRequest {
    platform::PointRect rect;
    std::vector<platform::WindowId> windows;
    std::uint32_t option = 0;
};

class ScriptedPlatform : public platform::Platform {
  public:
    using ImageFunction = platform::WindowListImageFunction;

    ScriptedPlatform();
    ~ScriptedPlatform() override;

    // --- Script ---
    void setPermission(bool preflight, bool request);
    // What captureServiceLost answers: nothing by default.
    void setServiceLost(std::optional<platform::PlatformError> why);
    void setShareableContent(platform::Result<platform::ShareableContent> answer,
                             Timing timing = Timing::immediately());
    // Unset displays have no readable mode.
    void setDisplayMode(platform::DisplayId display, std::optional<platform::DisplayMode> mode);
    void setWindowList(std::optional<std::vector<platform::WindowInfo>> list);
    // The window server's displays, in its order: displayBounds answers from them and
    // displaysWithRect lists those that meet the rectangle.
    void setDisplays(std::vector<std::pair<platform::DisplayId, platform::PointRect>> displays);
    void failDisplaysWithRect(bool fail);
    // An empty function means the system has none. The default answers nothing.
    void setWindowListImage(ImageFunction function);
    void setAddOutputError(std::optional<platform::PlatformError> error);
    void setStreamStart(std::optional<platform::PlatformError> error,
                        Timing timing = Timing::immediately());
    void setScreenshotService(bool available);
    void setScreenshot(platform::Result<platform::SampleBufferRef> answer,
                       Timing timing = Timing::immediately());

    // Lets go of every answer scripted never to come (see Deliveries::dropHeld).
    void dropUnanswered() { deliveries_->dropHeld(); }
    // Gives every answer scripted never to come now, on the calling thread.
    void answerHeld() { deliveries_->answerHeld(); }

    // --- What happened ---
    std::vector<std::shared_ptr<ScriptedStream>> streams() const;
    std::shared_ptr<ScriptedStream> lastStream() const;
    std::vector<ImageRequest> imageRequests() const;
    int shareableContentCalls() const { return shareableContentCalls_; }
    int screenshotCalls() const { return screenshotCalls_; }
    int windowListCalls() const { return windowListCalls_; }
    int requestCalls() const { return requestCalls_; }
    // displayMode, displaysWithRect and displayBounds, together.
    int displayQuestionCalls() const { return displayQuestionCalls_; }

    // --- The platform ---
    bool preflightScreenCaptureAccess() override;
    bool requestScreenCaptureAccess() override;
    std::optional<platform::PlatformError> captureServiceLost() override;
    void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                             platform::ShareableContentCompletion completion) override;
    platform::StreamRef createStream(const platform::ContentFilter& filter,
                                     const platform::StreamConfiguration& configuration,
                                     std::weak_ptr<platform::StreamDelegate> delegate) override;
    bool screenshotServiceAvailable() override;
    void captureScreenshot(const platform::ContentFilter& filter,
                           const platform::StreamConfiguration& configuration,
                           platform::SampleCompletion completion) override;
    std::optional<platform::DisplayMode> displayMode(platform::DisplayId display) override;
    std::optional<std::vector<platform::WindowInfo>> onScreenWindowList() override;
    std::optional<std::vector<platform::DisplayId>> displaysWithRect(
        const platform::PointRect& rect, std::size_t maxDisplays) override;
    platform::PointRect displayBounds(platform::DisplayId display) override;
    platform::WindowListImageFunction windowListImageFunction() override;

  private:
    mutable std::mutex lock_;  // guards the script and the records below
    bool preflight_ = true;
    bool request_ = true;
    std::optional<platform::PlatformError> lost_;
    platform::Result<platform::ShareableContent> content_;
    Timing contentTiming_;
    std::map<platform::DisplayId, std::optional<platform::DisplayMode>> modes_;
    std::optional<std::vector<platform::WindowInfo>> windowList_;
    std::vector<std::pair<platform::DisplayId, platform::PointRect>> displays_;
    bool failDisplaysWithRect_ = false;
    ImageFunction imageFunction_;
    std::optional<platform::PlatformError> addOutputError_;
    std::optional<platform::PlatformError> startError_;
    Timing startTiming_;
    bool screenshotAvailable_ = true;
    platform::Result<platform::SampleBufferRef> screenshot_;
    Timing screenshotTiming_;

    std::vector<std::shared_ptr<ScriptedStream>> streams_;
    std::vector<ImageRequest> imageRequests_;
    std::atomic<int> shareableContentCalls_{0};
    std::atomic<int> screenshotCalls_{0};
    std::atomic<int> windowListCalls_{0};
    std::atomic<int> requestCalls_{0};
    std::atomic<int> displayQuestionCalls_{0};

    // Last member: destroyed first, so no delayed answer runs on a half-destroyed script.
    std::shared_ptr<Deliveries> deliveries_ = std::make_shared<Deliveries>();
};

}  // namespace kelm::scripted
