#pragma once

// MIT-SHM segments: memory the server writes images into without a socket transfer.

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/x11/connection/connection.h"

namespace kelm::platform::x11 {

// Memory shared with the X server, into which it writes images without a socket transfer.
class ShmSegment {
  public:
    // When our side maps the pages: as it first reads each, or all at once as the segment is
    // made, for a segment that will be read whole.
    enum class Mapping { onUse, whole };

    // Nothing when the server cannot attach shared memory (remote, or no MIT-SHM).
    static std::unique_ptr<ShmSegment> attach(std::shared_ptr<Connection> connection,
                                              std::size_t size, Mapping mapping = Mapping::onUse);
    ~ShmSegment();
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    xcb_shm_seg_t id() const { return segment_; }
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

    // Maps every page of the segment on this side now, ahead of its use, in one call: page by
    // page, each would fault at its first use, and a fault costs tens of microseconds in a
    // virtual machine (mapping a 14 MB segment this way was seven times as fast).
    void mapAll() const;

  private:
    ShmSegment() = default;

    std::shared_ptr<Connection> connection_;
    xcb_shm_seg_t segment_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kelm::platform::x11
