// MIT-SHM segments: memory the server writes images into without a socket transfer.
#include "platform/x11/pixels/shm_segment.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include "platform/x11/connection/xcb_reply.h"

namespace kelm::platform::x11 {

std::unique_ptr<ShmSegment> ShmSegment::attach(std::shared_ptr<Connection> connection,
                                               std::size_t size, Mapping mapping) {
    if (!connection->hasShm() || size == 0) {
        return nullptr;
    }
    // Readable and writable by this user only; the server checks our credentials against it.
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) {
        return nullptr;
    }
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    std::unique_ptr<ShmSegment> segment(new ShmSegment());
    segment->connection_ = std::move(connection);
    segment->data_ = static_cast<std::uint8_t*>(address);
    segment->size_ = size;
    if (mapping == Mapping::whole) {
        // Mapped here, the pages exist before the server's first write into each (a 1 MB
        // segment took 6 to 9 ms the first time, against 3 to 4 ms mapped ahead). Pages never
        // read would count against our memory, hence only for whole reads.
        segment->mapAll();
    }
    xcb_connection_t* c = segment->connection_->get();
    segment->segment_ = xcb_generate_id(c);
    const bool attached =
        !check(c, xcb_shm_attach_checked(c, segment->segment_, static_cast<std::uint32_t>(id), 0));
    // Once both sides are attached the segment may be marked for removal: it then goes away
    // with the last detach, also when this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
        segment->segment_ = 0;
        return nullptr;
    }
    return segment;
}

void ShmSegment::mapAll() const {
    // Only advice: a kernel without it leaves the faults to the first use.
    madvise(data_, size_, MADV_POPULATE_READ);
}

ShmSegment::~ShmSegment() {
    if (segment_ != 0) {
        xcb_shm_detach(connection_->get(), segment_);
        xcb_flush(connection_->get());
    }
    if (data_ != nullptr) {
        shmdt(data_);
    }
}

}  // namespace kelm::platform::x11
