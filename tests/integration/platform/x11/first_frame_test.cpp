// The first frame of a new stream, which a grab is about to want. How soon it comes is a
// figure for the benchmark; here it must come, complete and right, and come once.
#include "stream_fixture.h"

namespace kelm::x11test {
namespace {

// A large display, where a frame is 14 MB.
class LargeScreenStreamTest : public StreamTest {
  protected:
    void SetUp() override {
        startServer({2560, 1440, 24, {}});
        viewer_ = startViewer({0, 0, 2520, 1400}, {200, 120, 1920, 1080});
    }
};

// A stream is started for a grab that is about to come, so its first frame is wanted at once:
// it must not wait for memory the stream does not need yet, nor be copied twice.
TEST_F(LargeScreenStreamTest, TheFirstFrameArrivesCompleteRightAfterTheStart) {
    auto stream = startStream();
    const auto first = recorder_->next(FrameStatus::complete);
    ASSERT_TRUE(first && first->image) << "no complete frame after the start";
    EXPECT_EQ(recorder_->firstStatus(), static_cast<std::int64_t>(FrameStatus::complete));
    EXPECT_EQ(first->image->width(), 2560);
    EXPECT_EQ(mismatches(first->image, {200, 120, 1920, 1080}), 0);
}

// Starting to watch the windows is no change of theirs: an unchanged scene gives one complete
// frame, then idle ones, and no second buffer is filled for nothing.
TEST_F(LargeScreenStreamTest, AnUnchangedSceneGivesOneCompleteFrameThenIdleOnes) {
    auto stream = startStream();
    ASSERT_TRUE(recorder_->next(FrameStatus::complete));
    ASSERT_TRUE(recorder_->settles(5));
    EXPECT_EQ(recorder_->completeCount(), 1u);
}

}  // namespace
}  // namespace kelm::x11test
