/*
 * Runs the join over the real media layer wrapped in FaultMedia and checks how it ends when a
 * reader, a writer input or the writer misbehaves. Each test fills in a Faults, builds a
 * FaultMedia from it and compares the text joinThrough returns; some then look at the log or at
 * the packets of the written file. A FaultMedia serves a single join, because it tells picture
 * from sound by the order in which assets are opened and its counts are not reset.
 */
#include <gtest/gtest.h>

#include "fault_media.h"
#include "fixtures_once.h"
#include "join.h"

namespace kelm::test {
namespace {

// Joins the H.264 picture with the AAC sound through media; "" on success, else the failure text.
std::string joinThrough(FaultMedia& media, const TempFolder& folder) {
    try {
        // The picture file has to come first: FaultMedia gives the picture faults to the first
        // asset opened.
        join(media, {fixtures().h264WithSound, fixtures().sound, folder.path("out.mp4")});
        return "";
    } catch (...) {
        return describeFailure(std::current_exception());
    }
}

TEST(FaultInjection, RefusedAppendEndsWithWritingStoppedEarlyAndCancelsOnlyThatReader) {
    for (const bool picture : {true, false}) {
        SCOPED_TRACE(picture ? "picture refused" : "sound refused");
        Faults faults;
        (picture ? faults.picture : faults.sound).refuseAppendAfter = 10;
        FaultMedia media(faults);
        TempFolder folder;
        EXPECT_EQ(joinThrough(media, folder), "writing stopped early");
        // With the picture refused, its reader must be cancelled and the sound's left to finish;
        // with the sound refused, the reverse.
        EXPECT_EQ(media.log().pictureReaderCancelled.load(), picture);
        EXPECT_EQ(media.log().soundReaderCancelled.load(), !picture);
    }
}

struct ReadFailureCase {
    const char* name;
    std::optional<int> pictureFailsAfter;
    std::optional<std::string> pictureError;
    std::optional<int> soundFailsAfter;
    std::optional<std::string> soundError;
    std::string expected;
};

TEST(FaultInjection, ReaderFailingMidwayGivesItsErrorAndThePictureWins) {
    // In "both, picture later" the sound fails on its 4th take and the picture on its 61st, yet
    // the picture's error is expected: the choice does not depend on which failed first.
    const ReadFailureCase cases[] = {
        {"picture with error", 7, "the disk went away", {}, {}, "the disk went away"},
        {"picture without error", 7, {}, {}, {}, "reading stopped early"},
        {"sound with error", {}, {}, 5, "sound error", "sound error"},
        {"sound without error", {}, {}, 5, {}, "reading stopped early"},
        {"both, picture later", 60, "picture error", 3, "sound error", "picture error"},
        {"both, picture sooner", 3, "picture error", 60, "sound error", "picture error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Faults faults;
        faults.picture.readFailsAfter = c.pictureFailsAfter;
        faults.picture.readError = c.pictureError;
        faults.sound.readFailsAfter = c.soundFailsAfter;
        faults.sound.readError = c.soundError;
        FaultMedia media(faults);
        TempFolder folder;
        EXPECT_EQ(joinThrough(media, folder), c.expected);
    }
}

TEST(FaultInjection, SampleBuffersHoldingNoSamplesAreSkipped) {
    Faults faults;
    faults.picture.emptySampleEvery = 3;
    faults.sound.emptySampleEvery = 4;
    FaultMedia media(faults);
    TempFolder folder;
    ASSERT_EQ(joinThrough(media, folder), "");
    // Guards against a vacuous pass: the join must really have met empty buffers.
    EXPECT_GT(media.log().emptySamplesGiven.load(), 20);
    const auto streams = probeStreams(folder.path("out.mp4"));
    ASSERT_EQ(streams.size(), 2u);
    // Empty buffers are extra, not replacements, so the packet counts must equal the sources'.
    EXPECT_EQ(streams[0].packets, firstTrack(fixtures().h264WithSound, "video").packets);
    EXPECT_EQ(streams[1].packets, firstTrack(fixtures().sound, "audio").packets);
}

// The refused sample's "writing stopped early" gives way to the writer's own error, which says why.
TEST(FaultInjection, WriterFailingMidwayEndsBothCopiesWithItsError) {
    // The count covers both tracks together; 0 makes the very first append fail.
    for (const int after : {0, 1, 20, 150}) {
        SCOPED_TRACE(after);
        Faults faults;
        faults.writerFailsAfter = after;
        FaultMedia media(faults);
        TempFolder folder;
        EXPECT_EQ(joinThrough(media, folder), "the disk is full");
    }
}

TEST(FaultInjection, TrackWithoutFormatDescriptionCountsAsMissing) {
    for (const bool picture : {true, false}) {
        Faults faults;
        (picture ? faults.picture : faults.sound).noFormatDescriptions = true;
        FaultMedia media(faults);
        TempFolder folder;
        EXPECT_EQ(joinThrough(media, folder),
                  picture ? "the first file has no picture" : "the second file has no sound");
    }
}

}  // namespace
}  // namespace kelm::test
