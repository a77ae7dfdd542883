// Frame buffers of 32-bit BGRA pixels, in memory shared with the server where it can.
#include "platform/x11/pixels/bgra_buffer.h"

namespace kelm::platform::x11 {

// Sets up a frame of width * height * 4 bytes, either in a vector of its own or in a shared memory
// segment it owns. One of the two holds the pixels, and the accessors choose by whether the
// segment is set.
BgraBuffer::BgraBuffer(std::int64_t width, std::int64_t height)
    : width_(width), height_(height), bytes_(static_cast<std::size_t>(width * height * 4)) {}

BgraBuffer::BgraBuffer(std::int64_t width, std::int64_t height, std::unique_ptr<ShmSegment> segment)
    : width_(width), height_(height), segment_(std::move(segment)) {}

std::unique_ptr<BgraBuffer> BgraBuffer::shared(const std::shared_ptr<Connection>& connection,
                                               std::int64_t width, std::int64_t height) {
    auto segment = ShmSegment::attach(connection, static_cast<std::size_t>(width * height * 4));
    if (!segment) {
        return std::make_unique<BgraBuffer>(width, height);
    }
    // The constructor that takes a segment is private, so std::make_unique could not call it.
    return std::unique_ptr<BgraBuffer>(new BgraBuffer(width, height, std::move(segment)));
}

}  // namespace kelm::platform::x11
