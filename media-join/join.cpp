/*
 * Joins one picture track and one sound track into an MP4 by connecting two TrackCopy objects to
 * one writer. Both inputs are attached before the writer starts, the session is opened at zero,
 * and the two copies then run side by side until the file can be finished. Failures travel as
 * exceptions, which describeFailure turns into the text for the user.
 */
#include "join.h"

#include "copy_failure.h"
#include "output_path.h"
#include "track_copy.h"

namespace kelm {

namespace {

void attach(media::Writer& writer, const TrackCopy& copy) {
    if (!writer.canAddInput(*copy.input())) {
        throw CopyFailure("an mp4 cannot hold that kind of picture or sound");
    }
    writer.addInput(copy.input());
}

void startReading(TrackCopy& picture, TrackCopy& sound) {
    // The sound reader is not started when the picture reader fails, and the errors below are
    // asked for in the same order.
    if (picture.reader().startReading() && sound.reader().startReading()) {
        return;
    }
    if (auto error = picture.reader().error()) {
        throw *error;
    }
    if (auto error = sound.reader().error()) {
        throw *error;
    }
    throw CopyFailure("reading could not start");
}

void startWriting(media::Writer& writer) {
    if (writer.startWriting()) {
        return;
    }
    if (auto error = writer.error()) {
        throw *error;
    }
    throw CopyFailure("writing could not start");
}

// Both copies run at once; the picture's failure wins, but the sound copy is always waited for.
void copyBoth(TrackCopy& picture, TrackCopy& sound) {
    // The queues live in this function, so both copies must have ended before it is left.
    // Rethrowing straight from the first get would destroy them while the sound copy might still
    // be running.
    media::SerialQueue pictureQueue("kelm.media-join.picture");
    media::SerialQueue soundQueue("kelm.media-join.sound");
    auto pictureCopied = picture.copy(pictureQueue);
    auto soundCopied = sound.copy(soundQueue);
    std::exception_ptr failure;
    try {
        pictureCopied.get();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        soundCopied.get();
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace

void join(media::Media& media, const JoinPaths& paths) {
    const auto pictureAsset = media.openAsset(paths.picture);
    TrackCopy picture(media, *pictureAsset, media::MediaType::video,
                      "the first file has no picture");
    const auto soundAsset = media.openAsset(paths.sound);
    TrackCopy sound(media, *soundAsset, media::MediaType::audio, "the second file has no sound");

    // Comes after both sources are opened, so a source that cannot be opened ends the join before
    // the output path is touched.
    prepareOutput(paths.output);
    const auto writer = media.makeWriter(paths.output);
    attach(*writer, picture);
    attach(*writer, sound);
    startReading(picture, sound);
    startWriting(*writer);
    writer->startSessionAtZero();

    copyBoth(picture, sound);

    writer->finishWriting();
    // The outcome of finishing is read from the status; without this test an incomplete file would
    // pass as joined.
    if (writer->status() != media::WriterStatus::completed) {
        if (auto error = writer->error()) {
            throw *error;
        }
        throw CopyFailure("the joined file was not finished");
    }
}

std::string describeFailure(const std::exception_ptr& failure) {
    // An exception_ptr gives no access to what it holds, so it is thrown again and caught by type.
    try {
        std::rethrow_exception(failure);
    } catch (const CopyFailure& copyFailure) {
        return copyFailure.reason;
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "the join failed";
    }
}

}  // namespace kelm
