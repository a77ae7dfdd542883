// Huge-page advice changes how memory is mapped, never what it holds: the huge pages at a
// block's ends are shared with whatever lies beside it, which must come through unchanged.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/heap_policy.h"

namespace kelm::runtime {
namespace {

constexpr std::size_t kHugePage = std::size_t{1} << 21;

std::uint8_t patternAt(std::size_t i) {
    return static_cast<std::uint8_t>((i * 131) ^ (i >> 12));
}

// Memory starting on a huge page's boundary, written throughout with a pattern, unmapped again
// at the end.
class PatternedMapping {
  public:
    explicit PatternedMapping(std::size_t bytes) : bytes_(bytes) {
        void* memory = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) {
            mapping_ = static_cast<std::uint8_t*>(memory);
            const auto at = reinterpret_cast<std::uintptr_t>(memory);
            data_ = mapping_ + ((kHugePage - at % kHugePage) % kHugePage);
            for (std::size_t i = 0; i < bytes; ++i) {
                data_[i] = patternAt(i);
            }
        }
    }
    ~PatternedMapping() {
        if (mapping_ != nullptr) {
            munmap(mapping_, bytes_ + kHugePage);
        }
    }
    PatternedMapping(const PatternedMapping&) = delete;
    PatternedMapping& operator=(const PatternedMapping&) = delete;

    std::uint8_t* data() const { return data_; }

    // The first byte that no longer holds the pattern, or bytes when all do.
    std::size_t firstChanged() const {
        for (std::size_t i = 0; i < bytes_; ++i) {
            if (data_[i] != patternAt(i)) {
                return i;
            }
        }
        return bytes_;
    }

  private:
    std::uint8_t* mapping_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t bytes_;
};

// Blocks that start and end at every kind of place: inside a huge page, on its boundary, one
// page before it, and within a single huge page.
TEST(HeapPolicy, AdvisingABlockKeepsEveryByteOfItAndOfWhatLiesBesideIt) {
    struct Case {
        std::size_t offset;
        std::size_t bytes;
    };
    const std::vector<Case> cases = {
        {kHugePage / 2 + 16, 3 * kHugePage},         // both ends inside huge pages
        {kHugePage, 2 * kHugePage},                  // both ends on boundaries
        {kHugePage - 4096, kHugePage + 8192},        // a page either side of boundaries
        {kHugePage + 100, 5000},                     // inside one huge page
        {3 * kHugePage / 2, 2 * kHugePage + 12345},  // an uneven end
    };
    for (const Case& c : cases) {
        PatternedMapping mapping(6 * kHugePage);
        ASSERT_NE(mapping.data(), nullptr);
        adviseHugePages(mapping.data() + c.offset, c.bytes);
        EXPECT_EQ(mapping.firstChanged(), 6 * kHugePage)
            << "block at " << c.offset << " of " << c.bytes << " bytes";
    }
}

TEST(HeapPolicy, AnAdvisedHeapBlockAndItsNeighboursHoldWhatIsWritten) {
    useSharedWarmHeap();
    constexpr std::size_t kSmall = 3000;
    constexpr std::size_t kLarge = 5 * kHugePage + 777;
    auto* before = static_cast<std::uint8_t*>(std::malloc(kSmall));
    auto* block = static_cast<std::uint8_t*>(std::malloc(kLarge));
    auto* after = static_cast<std::uint8_t*>(std::malloc(kSmall));
    ASSERT_TRUE(before != nullptr && block != nullptr && after != nullptr);
    std::memset(before, 0xa5, kSmall);
    std::memset(after, 0x5a, kSmall);
    adviseHugePages(block, kLarge);
    for (std::size_t i = 0; i < kLarge; ++i) {
        block[i] = patternAt(i);
    }
    std::size_t changed = 0;
    for (std::size_t i = 0; i < kSmall; ++i) {
        changed += (before[i] != 0xa5) + (after[i] != 0x5a);
    }
    for (std::size_t i = 0; i < kLarge; ++i) {
        changed += block[i] != patternAt(i);
    }
    EXPECT_EQ(changed, 0u);
    std::free(after);
    std::free(block);
    std::free(before);
}

}  // namespace
}  // namespace kelm::runtime
