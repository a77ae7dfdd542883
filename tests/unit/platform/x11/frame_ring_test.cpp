// The stream's frame ring: buffers made only when needed, never more than three, and a held
// buffer never handed out for writing.
#include <gtest/gtest.h>

#include <vector>

#include "platform/x11/pixels/frame_ring.h"

namespace kelm::platform::x11 {
namespace {

class FrameRingTest : public ::testing::Test {
  protected:
    // The ring gets its buffers from this function alone, so made_ counts them. It captures the
    // fixture, which owns the ring and so outlives it.
    FrameRing ring_{[this] {
        ++made_;
        return std::make_shared<BgraBuffer>(4, 2);
    }};
    int made_ = 0;
};

TEST_F(FrameRingTest, MakesABufferOnlyWhenEveryExistingOneIsHeld) {
    EXPECT_EQ(made_, 0) << "nothing is made before the first frame";

    BgraBuffer* first = ring_.nextToWrite();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(made_, 1);
    // Let go at once: the next frame goes into the same buffer.
    ring_.lend(first).reset();
    EXPECT_EQ(ring_.nextToWrite(), first);
    EXPECT_EQ(made_, 1);

    // Holding the reference is what makes the buffer unavailable; the reset above gave it back at
    // once.
    PixelBufferRef held = ring_.lend(first);
    BgraBuffer* second = ring_.nextToWrite();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(made_, 2);
    EXPECT_EQ(ring_.made(), 2u);
}

TEST_F(FrameRingTest, DropsTheFrameWhenAllThreeAreHeldAndReusesTheOneLetGo) {
    std::vector<PixelBufferRef> held;
    for (int i = 0; i < 3; ++i) {
        BgraBuffer* buffer = ring_.nextToWrite();
        ASSERT_NE(buffer, nullptr);
        held.push_back(ring_.lend(buffer));
    }
    EXPECT_EQ(ring_.nextToWrite(), nullptr);
    EXPECT_EQ(made_, 3);

    // The pointer is taken before the reference goes, to compare addresses afterwards. The middle
    // buffer is let go so that a ring which just tries its first or last one would fail.
    auto* released = dynamic_cast<BgraBuffer*>(held[1].get());
    held[1].reset();
    EXPECT_EQ(ring_.nextToWrite(), released);
    EXPECT_EQ(made_, 3);
}

TEST_F(FrameRingTest, TheBufferWrittenLongestAgoIsWrittenFirst) {
    std::vector<BgraBuffer*> order;
    std::vector<PixelBufferRef> held;
    for (int i = 0; i < 3; ++i) {
        order.push_back(ring_.nextToWrite());
        held.push_back(ring_.lend(order.back()));
    }
    held.clear();  // all free again
    // None of these is lent again, so being handed out is enough to move a buffer to the end of
    // the turn; otherwise the first would come back three times.
    EXPECT_EQ(ring_.nextToWrite(), order[0]);
    EXPECT_EQ(ring_.nextToWrite(), order[1]);
    EXPECT_EQ(ring_.nextToWrite(), order[2]);
}

TEST_F(FrameRingTest, ALentBufferOutlivesTheRing) {
    PixelBufferRef frame;
    {
        FrameRing ring([] { return std::make_shared<BgraBuffer>(4, 2); });
        // The ring is destroyed at the end of this block, leaving frame as the reference that
        // keeps the pixels alive.
        frame = ring.lend(ring.nextToWrite());
    }
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(frame->baseAddress(), nullptr);
    // Four pixels of four bytes, with no padding.
    EXPECT_EQ(frame->bytesPerRow(), 16);
}

}  // namespace
}  // namespace kelm::platform::x11
