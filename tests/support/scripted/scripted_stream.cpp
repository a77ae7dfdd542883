/*
 * Implements the stream a test drives by hand. Outputs are registered as weak pointers with a
 * type, and samples reach those of the matching type that still exist. Start answers go through
 * the shared deliveries with the scripted timing, while stop answers come at once.
 */
#include "scripted_stream.h"

namespace kelm::scripted {

using namespace kelm::platform;

ScriptedStream::ScriptedStream(ContentFilter filter, StreamConfiguration configuration,
                               std::weak_ptr<StreamDelegate> delegate,
                               std::optional<PlatformError> addOutputError,
                               std::optional<PlatformError> startError, Timing startTiming,
                               std::shared_ptr<Deliveries> deliveries)
    : filter_(std::move(filter)),
      configuration_(std::move(configuration)),
      delegate_(std::move(delegate)),
      addOutputError_(std::move(addOutputError)),
      startError_(std::move(startError)),
      startTiming_(startTiming),
      deliveries_(std::move(deliveries)) {}

void ScriptedStream::deliver(const SampleBufferRef& sample, StreamOutputType type) {
    std::vector<std::shared_ptr<StreamOutput>> receivers;
    {
        // The lock covers only the collecting. The callbacks run after it is released, so a
        // receiver may register another output without deadlock, and the shared pointers keep each
        // receiver alive meanwhile.
        std::lock_guard guard(lock_);
        for (const auto& [output, outputType] : outputs_) {
            if (outputType != type) {
                continue;
            }
            if (auto receiver = output.lock()) {
                receivers.push_back(std::move(receiver));
            }
        }
    }
    for (const auto& receiver : receivers) {
        receiver->streamDidOutputSampleBuffer(*this, sample, type);
    }
}

void ScriptedStream::stopByPlatform(const PlatformError& error) {
    // Set before the notice, so a delegate that asks already sees it; it is set even when the
    // delegate is gone.
    stoppedByPlatform_ = true;
    if (auto delegate = delegate_.lock()) {
        delegate->streamDidStopWithError(*this, error);
    }
}

std::size_t ScriptedStream::outputCount() const {
    std::lock_guard guard(lock_);
    return outputs_.size();
}

void ScriptedStream::addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type) {
    // Thrown before anything is registered, so outputCount() stays unchanged.
    if (addOutputError_) {
        throw *addOutputError_;
    }
    std::lock_guard guard(lock_);
    outputs_.emplace_back(std::move(output), type);
}

void ScriptedStream::startCapture(ErrorCompletion completion) {
    // The lambda owns the completion and a copy of the error, so it can run after this call has
    // returned.
    deliveries_->run(
        startTiming_, startCalls_,
        [completion = std::move(completion), error = startError_] { completion(error); });
}

void ScriptedStream::stopCapture(ErrorCompletion completion) {
    ++stopCalls_;
    completion(std::nullopt);
}

}  // namespace kelm::scripted
