#include "capture/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/failure.h"
#include "base/pixels.h"

namespace kelm {
namespace {

// A pixel buffer whose answers a test sets, which records its read lock.
class FakeBuffer : public platform::PixelBuffer {
  public:
    std::uint32_t format = platform::kPixelFormatBGRA;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(2 * 40, 7);
    bool hasMemory = true;
    // Eight pixels of 4 bytes need 32 bytes, so each row has 8 bytes of padding, and the stride
    // cannot be confused with width times 4.
    std::int64_t rowBytes = 40;
    int locks = 0;
    int unlocks = 0;

    std::uint32_t pixelFormat() const override { return format; }
    const std::uint8_t* baseAddress() const override {
        // The address exists only while a lock is outstanding, so a read that asks for it before
        // locking gets null.
        return hasMemory && locks > unlocks ? bytes.data() : nullptr;
    }
    std::int64_t width() const override { return 8; }
    std::int64_t height() const override { return 2; }
    std::int64_t bytesPerRow() const override { return rowBytes; }
    void lockForReading() override { ++locks; }
    void unlockForReading() override { ++unlocks; }
};

TEST(Frame, BufferIsLockedExactlyWhileBodyReadsAndPassesSRGB) {
    const auto buffer = std::make_shared<FakeBuffer>();
    const Frame frame = Frame::buffer(buffer);
    // The body's return value comes back through read(). The counts inside the body show the lock
    // is still held there; the unlock is checked only after read() returns.
    const int result = frame.read([&](const Pixels& pixels, const platform::ColourSpaceRef& space) {
        EXPECT_EQ(buffer->locks, 1);
        EXPECT_EQ(buffer->unlocks, 0);
        EXPECT_EQ(pixels.base, buffer->bytes.data());
        EXPECT_EQ(pixels.width, 8);
        EXPECT_EQ(pixels.height, 2);
        EXPECT_EQ(pixels.stride, 40);
        EXPECT_TRUE(space->isSRGB());
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(buffer->unlocks, 1);
}

TEST(Frame, UnreadableBufferGivesNoFrameWithoutCallingBodyAndIsUnlocked) {
    struct Case {
        const char* name;
        void (*spoil)(FakeBuffer&);
    };
    const Case cases[] = {
        {"planar YUV", [](FakeBuffer& b) { b.format = 0x34323076; }},  // '420v'
        {"no base address", [](FakeBuffer& b) { b.hasMemory = false; }},
        {"rows shorter than their pixels", [](FakeBuffer& b) { b.rowBytes = 31; }},
    };
    for (const Case& c : cases) {
        // Each case gets a new buffer, so neither the spoiled field nor the lock counts carry over
        // to the next.
        const auto buffer = std::make_shared<FakeBuffer>();
        c.spoil(*buffer);
        bool called = false;
        try {
            Frame::buffer(buffer).read(
                [&](const Pixels&, const platform::ColourSpaceRef&) { called = true; });
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const GrabFailure& failure) {
            EXPECT_EQ(failure, GrabFailure::noFrame()) << c.name;
        }
        EXPECT_FALSE(called) << c.name;
        // Compares the counts with each other, not with 1, so a buffer may be rejected before it
        // is ever locked.
        EXPECT_EQ(buffer->locks, buffer->unlocks) << c.name;
    }
}

// The body throws while the lock is held, so the unlock has to happen during unwinding too.
TEST(Frame, BodyFailurePassesThroughAndTheBufferIsUnlocked) {
    const auto buffer = std::make_shared<FakeBuffer>();
    EXPECT_THROW(Frame::buffer(buffer).read([](const Pixels&, const platform::ColourSpaceRef&) {
        throw GrabFailure::other("body failed");
    }),
                 GrabFailure);
    EXPECT_EQ(buffer->locks, 1);
    EXPECT_EQ(buffer->unlocks, 1);
}

TEST(Frame, BitmapPassesItsOwnBytesAndColourSpace) {
    // The smallest size that fits: two full rows of 24 and a last row of 5 x 4 = 20 make 68 bytes,
    // as the last row needs no padding.
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(3 * 24 - 4, 9);
    const platform::ColourSpaceRef space =
        platform::ColourSpace::fromICC(std::vector<std::uint8_t>(128, 1));
    const Frame frame = Frame::bitmap(bytes, 5, 3, 24, space);
    frame.read([&](const Pixels& pixels, const platform::ColourSpaceRef& given) {
        EXPECT_EQ(pixels.base, bytes->data());
        EXPECT_EQ(pixels.width, 5);
        EXPECT_EQ(pixels.height, 3);
        EXPECT_EQ(pixels.stride, 24);
        EXPECT_EQ(given, space);
    });
}

// Memory lent by the window server goes back once nobody reads it, and not before.
TEST(Frame, LentBytesGoBackOnlyWhenTheLastHolderLetsGo) {
    std::vector<std::uint8_t> memory(3 * 24, 5);
    bool returned = false;
    std::optional<Frame> frame;
    {
        platform::SharedBytes bytes(
            std::shared_ptr<const void>(&memory, [&](const void*) { returned = true; }),
            memory.data(), memory.size());
        frame = Frame::bitmap(bytes, 5, 3, 24, platform::ColourSpace::sRGB());
    }
    EXPECT_FALSE(returned) << "the frame still holds the bytes";
    frame->read([&](const Pixels& pixels, const platform::ColourSpaceRef&) {
        EXPECT_EQ(pixels.base, memory.data());
    });
    frame.reset();
    EXPECT_TRUE(returned);
}

// A bitmap whose bytes cannot hold its stated layout would have the search read past them.
TEST(Frame, BitmapWithoutEnoughBytesGivesNoFrame) {
    const auto space = platform::ColourSpace::sRGB();
    const auto bytes = [](std::size_t n) {
        return std::make_shared<const std::vector<std::uint8_t>>(n, 0);
    };
    // In order: no bytes at all, an empty vector, 67 bytes where 68 are needed, a stride of 16
    // under the 20 a row takes, a negative width, and a height whose product with the stride
    // overflows 64 bits.
    const Frame cases[] = {
        Frame::bitmap(nullptr, 5, 3, 24, space),
        Frame::bitmap(bytes(0), 5, 3, 24, space),
        Frame::bitmap(bytes(3 * 24 - 5), 5, 3, 24, space),
        Frame::bitmap(bytes(100), 5, 3, 16, space),  // stride below 4 x width
        Frame::bitmap(bytes(100), -1, 3, 24, space),
        Frame::bitmap(bytes(100), 5, std::int64_t{1} << 62, 24, space),
    };
    for (const Frame& frame : cases) {
        bool called = false;
        EXPECT_THROW(
            frame.read([&](const Pixels&, const platform::ColourSpaceRef&) { called = true; }),
            GrabFailure);
        EXPECT_FALSE(called);
    }
}

}  // namespace
}  // namespace kelm
