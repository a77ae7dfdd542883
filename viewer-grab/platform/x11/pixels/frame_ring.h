#pragma once

// The at most three buffers a stream renders into, none written again while held.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/pixel_buffer.h"
#include "platform/x11/pixels/bgra_buffer.h"

namespace kelm::platform::x11 {

// The at most three buffers a stream renders into. A buffer is written again only after every
// holder of the frame it showed has let go, so a frame never changes under its reader. Buffers
// are made when first needed, a further one only while all existing ones are held: a stream
// whose frames are let go in time keeps two whole frames, not three, and its first frame does
// not wait for the memory of the others.
class FrameRing {
  public:
    static constexpr std::size_t kSize = 3;
    using MakeBuffer = std::function<std::shared_ptr<BgraBuffer>()>;

    explicit FrameRing(MakeBuffer make);

    // A buffer nobody holds (the one written longest ago), a new one while fewer than kSize
    // exist, or null when all kSize are held.
    BgraBuffer* nextToWrite();
    // Hands out a buffer (one that nextToWrite() returned); it is free again once every copy of the
    // returned reference is gone.
    PixelBufferRef lend(BgraBuffer* buffer);
    // How many buffers exist.
    std::size_t made() const { return made_; }

  private:
    struct Slot {
        std::shared_ptr<BgraBuffer> buffer;
        std::shared_ptr<std::atomic<bool>> lent;
        std::uint64_t written = 0;  // when nextToWrite() last chose it
    };
    MakeBuffer make_;
    std::array<Slot, kSize> slots_;
    std::size_t made_ = 0;
    std::uint64_t turn_ = 0;
};

}  // namespace kelm::platform::x11
