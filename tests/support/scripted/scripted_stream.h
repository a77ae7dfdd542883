#pragma once

// The stream of the scripted platform, which tests of the capture layer drive.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "deliveries.h"
#include "platform/content.h"
#include "platform/platform_error.h"
#include "platform/stream.h"

namespace kelm::scripted {

// A stream the test drives: it delivers what the test hands it, and stops when told.
class ScriptedStream : public platform::Stream {
  public:
    ScriptedStream(platform::ContentFilter filter, platform::StreamConfiguration configuration,
                   std::weak_ptr<platform::StreamDelegate> delegate,
                   std::optional<platform::PlatformError> addOutputError,
                   std::optional<platform::PlatformError> startError, Timing startTiming,
                   std::shared_ptr<Deliveries> deliveries);

    const platform::ContentFilter& filter() const { return filter_; }
    const platform::StreamConfiguration& configuration() const { return configuration_; }

    // Hands a sample to every output registered for the type, on the calling thread.
    void deliver(const platform::SampleBufferRef& sample,
                 platform::StreamOutputType type = platform::StreamOutputType::screen);
    // Stops the stream from the platform's side: the delegate gets the notice.
    void stopByPlatform(const platform::PlatformError& error);

    int startCalls() const { return startCalls_; }
    int stopCalls() const { return stopCalls_; }
    bool stoppedByPlatform() const { return stoppedByPlatform_; }
    std::size_t outputCount() const;

    void addStreamOutput(std::weak_ptr<platform::StreamOutput> output,
                         platform::StreamOutputType type) override;
    void startCapture(platform::ErrorCompletion completion) override;
    void stopCapture(platform::ErrorCompletion completion) override;

  private:
    const platform::ContentFilter filter_;
    const platform::StreamConfiguration configuration_;
    const std::weak_ptr<platform::StreamDelegate> delegate_;
    const std::optional<platform::PlatformError> addOutputError_;
    const std::optional<platform::PlatformError> startError_;
    const Timing startTiming_;
    const std::shared_ptr<Deliveries> deliveries_;

    mutable std::mutex lock_;  // guards outputs_
    std::vector<std::pair<std::weak_ptr<platform::StreamOutput>, platform::StreamOutputType>>
        outputs_;
    std::atomic<int> startCalls_{0};
    std::atomic<int> stopCalls_{0};
    std::atomic<bool> stoppedByPlatform_{false};
};

}  // namespace kelm::scripted
