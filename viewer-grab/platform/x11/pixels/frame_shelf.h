#pragma once

// The frame buffer kept from one one-shot capture for the next.

#include <cstdint>
#include <memory>

#include "base/thread_safety.h"
#include "platform/x11/connection/connection.h"
#include "platform/x11/pixels/bgra_buffer.h"

namespace kelm::platform::x11 {

// Keeps the frame buffer of the last one-shot capture for the next one. A fresh buffer of shared
// memory costs a page fault for every 4 KB on both sides of the connection the first time each
// is written and read (about 25 ms for a 1920 x 1080 frame in a virtual machine); a kept one is
// mapped already. One buffer is kept: frames taken while another is still held are made anew
// and let go once released.
class FrameShelf : public std::enable_shared_from_this<FrameShelf> {
  public:
    explicit FrameShelf(std::shared_ptr<Connection> connection)
        : connection_(std::move(connection)) {}

    // A buffer of this size (see BgraBuffer::shared) that comes back here when released.
    std::shared_ptr<BgraBuffer> take(std::int64_t width, std::int64_t height);
    // The kept buffer when it has this size and nobody holds it, else null: for a caller that
    // has a cheaper way than a fresh buffer.
    std::shared_ptr<BgraBuffer> takeKept(std::int64_t width, std::int64_t height);

  private:
    // Hands `buffer` out; it comes back here when released.
    std::shared_ptr<BgraBuffer> lend(std::unique_ptr<BgraBuffer> buffer);
    void give(BgraBuffer* buffer);
    std::unique_ptr<BgraBuffer> kept(std::int64_t width, std::int64_t height);

    const std::shared_ptr<Connection> connection_;
    Mutex lock_;
    std::unique_ptr<BgraBuffer> kept_ GUARDED_BY(lock_);
};

}  // namespace kelm::platform::x11
