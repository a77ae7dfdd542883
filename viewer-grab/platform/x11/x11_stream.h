#pragma once

// A stream on a connection and a thread of its own, delivering complete and idle frames.

#include <memory>
#include <string>

#include "platform/content.h"
#include "platform/stream.h"
#include "platform/x11/windows/undrawn_parts.h"

namespace kelm::platform::x11 {

class StreamCore;

// A live capture on a connection and a thread of its own. The thread waits for DAMAGE on the
// applications' windows and for windows coming and going; at each tick of the frame interval it
// renders a complete frame when something changed and reports an idle one otherwise.
class X11Stream : public Stream, public std::enable_shared_from_this<X11Stream> {
  public:
    // `redirection`: how the windows are redirected (see FrameSource).
    X11Stream(std::string displayName, ContentFilter filter, StreamConfiguration configuration,
              std::weak_ptr<StreamDelegate> delegate, Redirection redirection = {});
    ~X11Stream() override;

    void addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type) override;
    void startCapture(ErrorCompletion completion) override;
    void stopCapture(ErrorCompletion completion) override;

  private:
    std::shared_ptr<StreamCore> core_;
};

}  // namespace kelm::platform::x11
