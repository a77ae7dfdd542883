/*
 * Opens generated media files through libavMedia and checks what TrackCopy takes from them. A
 * picture copy carries the track's preferred transform to its input, a sound copy has the
 * identity, and a missing track ends in CopyFailure with the caller's sentence.
 */
#include <gtest/gtest.h>

#include "copy_failure.h"
#include "fixtures_once.h"
#include "track_copy.h"

namespace kelm::test {
namespace {

using media::MediaType;

TEST(TrackCopy, PictureInputTakesThePreferredTransformAndSoundNone) {
    auto& media = media::libavMedia();
    const auto rotated = media.openAsset(fixtures().rotated);
    const auto track = rotated->loadTracks(MediaType::video).at(0);
    // Without a turned fixture, an input that ignored the transform would pass the comparison
    // below.
    ASSERT_NE(track.preferredTransform, media::kIdentityTransform);
    const TrackCopy picture(media, *rotated, MediaType::video, "no picture");
    EXPECT_EQ(picture.input()->transform(), track.preferredTransform);

    // A file whose picture is turned still gives its sound untouched.
    const auto withSound = media.openAsset(fixtures().h264WithSound);
    const TrackCopy sound(media, *withSound, MediaType::audio, "no sound");
    EXPECT_EQ(sound.input()->transform(), media::kIdentityTransform);
}

TEST(TrackCopy, MissingTrackFailsWithTheCallersText) {
    auto& media = media::libavMedia();
    const auto pictureOnly = media.openAsset(fixtures().hevc);
    try {
        TrackCopy copy(media, *pictureOnly, MediaType::audio, "the second file has no sound");
        // Reached when the constructor does not throw; otherwise a missing failure would pass
        // unnoticed.
        FAIL() << "a picture-only file gave a sound track";
    } catch (const CopyFailure& failure) {
        EXPECT_EQ(failure.reason, "the second file has no sound");
    }
}

TEST(TrackCopy, CoverPictureIsNoPictureTrack) {
    const auto withCover = media::libavMedia().openAsset(fixtures().soundWithCover);
    // The file does hold a picture stream, so the asset has to filter it out.
    EXPECT_TRUE(withCover->loadTracks(MediaType::video).empty());
    EXPECT_EQ(withCover->loadTracks(MediaType::audio).size(), 1u);
}

}  // namespace
}  // namespace kelm::test
