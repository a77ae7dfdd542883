/*
 * Joins two files by opening both sources, attaching one track copy from each to a single writer,
 * running the two copies at once and then closing the file. Both sources are opened before the
 * output path is prepared. Calls on readers and writers report failure by returning false or by
 * their status, and the helpers here turn that into an exception, preferring the media layer's own
 * error to a general text.
 */
#include "join.h"

#include "copy_failure.h"
#include "output_path.h"
#include "track_copy.h"

namespace kelm {

namespace {

// Asks first because AvWriter's addInput returns silently when it will not take an input; the join
// would then go on without that track.
void attach(media::Writer& writer, const TrackCopy& copy) {
    if (!writer.canAddInput(*copy.input())) {
        throw CopyFailure("an mp4 cannot hold that kind of picture or sound");
    }
    writer.addInput(copy.input());
}

// When the picture's reader does not start, the sound's is not tried. A reader can also return
// false without storing an error, as AvReader does when it has no output, hence the general text
// at the end.
void startReading(TrackCopy& picture, TrackCopy& sound) {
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
    media::SerialQueue pictureQueue("kelm.media-join.picture");
    media::SerialQueue soundQueue("kelm.media-join.sound");
    // Both copies must be started before either is waited for. AvWriter holds back an input that
    // runs ahead: after the picture's first sample it is not ready again until the sound has
    // written one or finished.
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

// A refused sample says only that writing stopped; the writer knows why (a full disk, say).
void copyBothNamingTheWritersError(TrackCopy& picture, TrackCopy& sound,
                                   const media::Writer& writer) {
    try {
        copyBoth(picture, sound);
    } catch (const CopyFailure& failure) {
        if (failure.reason == kWritingStoppedEarly) {
            if (auto error = writer.error()) {
                throw *error;
            }
        }
        // AvWriter stores no error when the muxer turns down a sample for its content, so the
        // copy's own failure goes on unchanged.
        throw;
    }
}

}  // namespace

void join(media::Media& media, const JoinPaths& paths, PartialOutput* partial) {
    const auto pictureAsset = media.openAsset(paths.picture);
    TrackCopy picture(media, *pictureAsset, media::MediaType::video,
                      "the first file has no picture");
    const auto soundAsset = media.openAsset(paths.sound);
    TrackCopy sound(media, *soundAsset, media::MediaType::audio, "the second file has no sound");

    const RemovedOutput removed = prepareOutput(paths.output);
    const std::string written = partial != nullptr ? partial->claim() : paths.output;
    // Data goes to the first name; the second is the path the user gave.
    const auto writer = media.makeWriter(written, paths.output);
    attach(*writer, picture);
    attach(*writer, sound);
    startReading(picture, sound);
    if (partial != nullptr) {
        partial->whileHeld([&] { startWriting(*writer); });
    } else {
        startWriting(*writer);
    }
    // AvWriter reports no input ready and accepts no sample before this call, so the copies would
    // wait for ever without it.
    writer->startSessionAtZero();

    copyBothNamingTheWritersError(picture, sound, *writer);

    // Returns nothing, so the status must be checked: writing the trailer or closing the file can
    // still fail after every sample was accepted.
    writer->finishWriting();
    if (writer->status() != media::WriterStatus::completed) {
        if (auto error = writer->error()) {
            throw *error;
        }
        throw CopyFailure("the joined file was not finished");
    }
}

// Rethrows to sort the failure by type, so the pointer must not be null.
std::string describeFailure(const std::exception_ptr& failure) {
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
