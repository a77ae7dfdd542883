#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kelm::platform::x11 {

// Recycles the large byte blocks of images. A fresh block of a whole 4K screen costs thousands
// of page faults each time; a block that comes back from an image nobody holds any more is
// already mapped.
class BytePool : public std::enable_shared_from_this<BytePool> {
  public:
    // A block of exactly `size` bytes (contents unspecified) that returns here when released.
    std::shared_ptr<std::vector<std::uint8_t>> take(std::size_t size);

  private:
    void give(std::vector<std::uint8_t>* block);

    // One block serves grabs that follow each other; blocks of overlapping grabs beyond it
    // are given back, so that memory is not kept for what happens rarely.
    static constexpr std::size_t kKept = 1;
    std::mutex lock_;
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> free_;
};

}  // namespace kelm::platform::x11
