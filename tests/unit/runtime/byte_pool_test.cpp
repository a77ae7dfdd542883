// The pool of image blocks: a block made ready ahead serves the first take, whether that take
// comes before the block is done or after, and one asked for too late is never made beside the
// block in use.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/byte_pool.h"

namespace kelm::runtime {
namespace {

constexpr std::size_t kBlock = std::size_t{3} << 20;

enum class Order { preparedThenTaken, takenWhilePreparing, takenThenPrepared };

TEST(BytePool, OnlyOneBlockIsMadeWhateverTheOrderOfPrepareAndTake) {
    for (const Order order :
         {Order::preparedThenTaken, Order::takenWhilePreparing, Order::takenThenPrepared}) {
        auto pool = std::make_shared<BytePool>();
        std::shared_ptr<BytePool::Block> block;
        if (order == Order::takenThenPrepared) {
            block = pool->take(kBlock);
        }
        pool->prepare(kBlock);
        if (order == Order::preparedThenTaken) {
            pool->awaitPrepared();
        }
        if (!block) {
            block = pool->take(kBlock);
        }
        pool->awaitPrepared();
        ASSERT_EQ(block->size(), kBlock);
        const std::uint8_t* used = block->data();
        block.reset();
        // The pool keeps one free block. Had a second been made, it would be the one kept and
        // handed out now, and the block just given back would be gone.
        EXPECT_EQ(pool->take(kBlock)->data(), used) << static_cast<int>(order);
    }
}

}  // namespace
}  // namespace kelm::runtime
