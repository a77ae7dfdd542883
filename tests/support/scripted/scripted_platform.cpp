/*
 * Answers the questions of a capture platform from values a test has set beforehand. Setters store
 * an answer under one lock, and the platform calls read it back under the same lock, so a test may
 * change the script while other threads ask. Asynchronous answers go through the shared
 * deliveries, which decide when the completion runs. Streams and image requests are recorded for
 * the test to inspect, and several calls are counted.
 */
#include "scripted_platform.h"

namespace kelm::scripted {

using namespace kelm::platform;

// Until a test scripts them, shareable content and screenshots answer with an error, and the image
// function exists but returns a null image.
ScriptedPlatform::ScriptedPlatform()
    : content_(PlatformError(kStreamErrorDomain, -1, "no shareable content scripted")),
      screenshot_(PlatformError(kStreamErrorDomain, -1, "no screenshot scripted")) {
    imageFunction_ = [](const PointRect&, const std::vector<WindowId>&, std::uint32_t) {
        return ImageRef();
    };
}

ScriptedPlatform::~ScriptedPlatform() = default;

void ScriptedPlatform::setPermission(bool preflight, bool request) {
    std::lock_guard guard(lock_);
    preflight_ = preflight;
    request_ = request;
}

void ScriptedPlatform::setServiceLost(std::optional<PlatformError> why) {
    std::lock_guard guard(lock_);
    lost_ = std::move(why);
}

// Answer and timing change under one lock, so a request never pairs the new answer with the old
// timing.
void ScriptedPlatform::setShareableContent(Result<ShareableContent> answer, Timing timing) {
    std::lock_guard guard(lock_);
    content_ = std::move(answer);
    contentTiming_ = timing;
}

// An empty mode is stored as such, and displayMode then answers the same as for a display never
// scripted.
void ScriptedPlatform::setDisplayMode(DisplayId display, std::optional<DisplayMode> mode) {
    std::lock_guard guard(lock_);
    modes_[display] = mode;
}

void ScriptedPlatform::setWindowList(std::optional<std::vector<WindowInfo>> list) {
    std::lock_guard guard(lock_);
    windowList_ = std::move(list);
}

void ScriptedPlatform::setDisplays(std::vector<std::pair<DisplayId, PointRect>> displays) {
    std::lock_guard guard(lock_);
    displays_ = std::move(displays);
}

void ScriptedPlatform::failDisplaysWithRect(bool fail) {
    std::lock_guard guard(lock_);
    failDisplaysWithRect_ = fail;
}

// An empty function makes windowListImageFunction return an empty one, as if the system had no
// such call; a function that returns null stands for a call that fails.
void ScriptedPlatform::setWindowListImage(ImageFunction function) {
    std::lock_guard guard(lock_);
    imageFunction_ = std::move(function);
}

void ScriptedPlatform::setAddOutputError(std::optional<PlatformError> error) {
    std::lock_guard guard(lock_);
    addOutputError_ = std::move(error);
}

void ScriptedPlatform::setStreamStart(std::optional<PlatformError> error, Timing timing) {
    std::lock_guard guard(lock_);
    startError_ = std::move(error);
    startTiming_ = timing;
}

void ScriptedPlatform::setScreenshotService(bool available) {
    std::lock_guard guard(lock_);
    screenshotAvailable_ = available;
}

void ScriptedPlatform::setScreenshot(Result<SampleBufferRef> answer, Timing timing) {
    std::lock_guard guard(lock_);
    screenshot_ = std::move(answer);
    screenshotTiming_ = timing;
}

// The list is a copy, so the caller can walk it without the lock while more streams are created.
std::vector<std::shared_ptr<ScriptedStream>> ScriptedPlatform::streams() const {
    std::lock_guard guard(lock_);
    return streams_;
}

// Null as long as no stream has been created.
std::shared_ptr<ScriptedStream> ScriptedPlatform::lastStream() const {
    std::lock_guard guard(lock_);
    return streams_.empty() ? nullptr : streams_.back();
}

std::vector<ImageRequest> ScriptedPlatform::imageRequests() const {
    std::lock_guard guard(lock_);
    return imageRequests_;
}

bool ScriptedPlatform::preflightScreenCaptureAccess() {
    std::lock_guard guard(lock_);
    return preflight_;
}

std::optional<PlatformError> ScriptedPlatform::captureServiceLost() {
    std::lock_guard guard(lock_);
    return lost_;
}

bool ScriptedPlatform::requestScreenCaptureAccess() {
    ++requestCalls_;
    std::lock_guard guard(lock_);
    return request_;
}

// Answer and timing are copied at the time of the call, so a script changed during a delay of,
// say, 50 ms affects only later requests. The lock is released before run() because an immediate
// answer calls the completion on this very thread, and the completion may ask the platform again.
// The count is left to run(), which raises it only when the answer is in hand.
void ScriptedPlatform::getShareableContent(bool, bool, ShareableContentCompletion completion) {
    std::unique_lock guard(lock_);
    Result<ShareableContent> answer = content_;
    const Timing timing = contentTiming_;
    guard.unlock();
    deliveries_->run(
        timing, shareableContentCalls_,
        [completion = std::move(completion), answer = std::move(answer)] { completion(answer); });
}

// Script the output error, start error and start timing before this call, since they are handed to
// the stream here. The platform keeps a reference too, so a stream stays inspectable after its
// user drops it.
StreamRef ScriptedPlatform::createStream(const ContentFilter& filter,
                                         const StreamConfiguration& configuration,
                                         std::weak_ptr<StreamDelegate> delegate) {
    std::lock_guard guard(lock_);
    auto stream =
        std::make_shared<ScriptedStream>(filter, configuration, std::move(delegate),
                                         addOutputError_, startError_, startTiming_, deliveries_);
    streams_.push_back(stream);
    return stream;
}

bool ScriptedPlatform::screenshotServiceAvailable() {
    std::lock_guard guard(lock_);
    return screenshotAvailable_;
}

// Filter and configuration are ignored, and so is the flag behind screenshotServiceAvailable():
// the scripted answer comes regardless. Copying and unlocking follow getShareableContent.
void ScriptedPlatform::captureScreenshot(const ContentFilter&, const StreamConfiguration&,
                                         SampleCompletion completion) {
    std::unique_lock guard(lock_);
    Result<SampleBufferRef> answer = screenshot_;
    const Timing timing = screenshotTiming_;
    guard.unlock();
    deliveries_->run(
        timing, screenshotCalls_,
        [completion = std::move(completion), answer = std::move(answer)] { completion(answer); });
}

std::optional<DisplayMode> ScriptedPlatform::displayMode(DisplayId display) {
    ++displayQuestionCalls_;
    std::lock_guard guard(lock_);
    const auto found = modes_.find(display);
    return found == modes_.end() ? std::nullopt : found->second;
}

std::optional<std::vector<WindowInfo>> ScriptedPlatform::onScreenWindowList() {
    ++windowListCalls_;
    std::lock_guard guard(lock_);
    return windowList_;
}

// A scripted failure gives no list at all, while a rectangle that meets no display gives an empty
// one. Displays come in the order of setDisplays, cut at maxDisplays: if displays 1 and 2 both
// meet the rectangle and the limit is 1, only display 1 is returned.
std::optional<std::vector<DisplayId>> ScriptedPlatform::displaysWithRect(const PointRect& rect,
                                                                         std::size_t maxDisplays) {
    ++displayQuestionCalls_;
    std::lock_guard guard(lock_);
    if (failDisplaysWithRect_) {
        return std::nullopt;
    }
    std::vector<DisplayId> meeting;
    for (const auto& [id, bounds] : displays_) {
        if (meeting.size() < maxDisplays && intersection(rect, bounds)) {
            meeting.push_back(id);
        }
    }
    return meeting;
}

// An unknown display gets a default rectangle rather than an error.
PointRect ScriptedPlatform::displayBounds(DisplayId display) {
    ++displayQuestionCalls_;
    std::lock_guard guard(lock_);
    for (const auto& [id, bounds] : displays_) {
        if (id == display) {
            return bounds;
        }
    }
    return {};
}

WindowListImageFunction ScriptedPlatform::windowListImageFunction() {
    std::lock_guard guard(lock_);
    if (!imageFunction_) {
        return {};
    }
    // Like a looked-up symbol, the function must not outlive the platform that gave it.
    return [this, function = imageFunction_](
               const PointRect& rect, const std::vector<WindowId>& windows, std::uint32_t option) {
        {
            // The request is recorded before the image is made, so it shows up even when the
            // function returns null. The inner scope ends the lock first, which lets a slow
            // scripted function run without blocking other platform calls.
            std::lock_guard record(lock_);
            imageRequests_.push_back({rect, windows, option});
        }
        // This is the function copied when the caller asked for it; a later setWindowListImage
        // does not change it.
        return function(rect, windows, option);
    };
}

}  // namespace kelm::scripted
