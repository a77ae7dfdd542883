// Every kind of picture file beside every kind of sound file, all made by ffmpeg here. For each
// pair, ffmpeg's own stream copy of the same two tracks into MP4 says what the join must do:
// where it succeeds and its file decodes, the join succeeds; where the MP4 muxer refuses a
// codec, the join says so in its one sentence. A joined file always decodes to the last packet
// and holds every packet of both tracks.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "child_process.h"
#include "media_fixtures.h"

namespace kelm::test {
namespace {

namespace fs = std::filesystem;

struct Kind {
    std::string name;
    std::string encoder;    // ffmpeg's output options for the one track
    std::string extension;  // picks the container
    std::string needs;      // an encoder that not every ffmpeg has, or ""
};

const std::string kX264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p ";
const std::string kX265 = "-c:v libx265 -preset ultrafast -x265-params log-level=none:bframes=2 ";
const std::string kAom = "-c:v libaom-av1 -cpu-used 8 ";

const Kind kPictures[] = {
    {"H.264 in MP4", kX264 + "-bf 0", "mp4", ""},
    {"H.264 with B-frames in MOV", kX264 + "-bf 2", "mov", ""},
    {"H.264 with B-frames in Matroska", kX264 + "-bf 2", "mkv", ""},
    {"H.264 with B-frames in MPEG-TS", kX264 + "-bf 2", "ts", ""},
    {"H.264 with B-frames in AVI", kX264 + "-bf 2", "avi", ""},
    {"HEVC with B-frames in Matroska", kX265, "mkv", ""},
    {"HEVC with B-frames in MPEG-TS", kX265, "ts", ""},
    {"VP9 in WebM", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8", "webm", ""},
    {"AV1 in WebM", kAom, "webm", "libaom-av1"},
    {"AV1 in Matroska", kAom, "mkv", "libaom-av1"},
    {"MPEG-4 part 2 with B-frames in AVI", "-c:v mpeg4 -bf 2", "avi", ""},
};

const Kind kSounds[] = {
    {"AAC in M4A", "-c:a aac", "m4a", ""},       {"MP3", "-c:a libmp3lame", "mp3", ""},
    {"Opus in Ogg", "-c:a libopus", "ogg", ""},  {"Vorbis in Ogg", "-c:a libvorbis", "ogg", ""},
    {"AC-3 in Matroska", "-c:a ac3", "mka", ""}, {"FLAC", "-c:a flac", "flac", ""},
    {"PCM in WAV", "-c:a pcm_s16le", "wav", ""},
};

// Runs work(0) to work(count - 1) on a few threads; the pairs spend their time in ffmpeg.
void inParallel(size_t count, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next = 0;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            for (size_t at = next++; at < count; at = next++) {
                work(at);
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
}

struct Input {
    std::string name;
    std::string path;    // empty when this ffmpeg cannot make it
    ProbedStream track;  // the first track of the kind the join takes from it
};

// The inputs, one second each and tiny, made once for the whole program.
struct Inputs {
    TempFolder folder;
    std::vector<Input> pictures;
    std::vector<Input> sounds;

    Inputs() {
        const std::string picture = "-f lavfi -i testsrc=size=64x48:rate=10 -t 1 ";
        const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 ";
        struct Job {
            const Kind* kind;
            Input* input;
            std::string source;
            const char* type;
        };
        std::vector<Job> jobs;
        pictures.resize(std::size(kPictures));
        sounds.resize(std::size(kSounds));
        for (size_t i = 0; i < std::size(kPictures); ++i) {
            jobs.push_back({&kPictures[i], &pictures[i], picture, "video"});
        }
        for (size_t i = 0; i < std::size(kSounds); ++i) {
            jobs.push_back({&kSounds[i], &sounds[i], tone, "audio"});
        }
        inParallel(jobs.size(), [&](size_t at) {
            const Job& job = jobs[at];
            job.input->name = job.kind->name;
            if (!job.kind->needs.empty() && !hasEncoder(job.kind->needs)) {
                return;
            }
            const std::string path =
                folder.path(std::string(job.type) + std::to_string(at) + "." + job.kind->extension);
            ffmpeg(job.source + job.kind->encoder + " " + shellWord(path));
            job.input->track = firstTrack(path, job.type);
            job.input->path = path;
        });
    }
};

const Inputs& inputs() {
    static const Inputs made;
    return made;
}

struct PairResult {
    std::string name;
    const Input* picture = nullptr;
    const Input* sound = nullptr;
    bool ffmpegCopied = false;
    bool ffmpegDecodes = false;
    int status = -1;
    std::string out;
    std::string err;
    bool outputExists = false;
    bool joinedDecodes = false;
    std::vector<ProbedStream> streams;
};

PairResult joinPair(const Input& picture, const Input& sound, const std::string& folder) {
    PairResult result;
    result.name = picture.name + " with " + sound.name;
    result.picture = &picture;
    result.sound = &sound;
    const std::string copied = folder + "/ffmpeg.mp4";
    const std::string joined = folder + "/joined.mp4";
    result.ffmpegCopied =
        ffmpegSucceeds("-i " + shellWord(picture.path) + " -i " + shellWord(sound.path) +
                       " -map 0:v:0 -map 1:a:0 -c copy " + shellWord(copied));

    ChildProcess join(KELM_MEDIA_JOIN, {picture.path, sound.path, joined});
    join.closeInput();
    result.out = join.readRest();
    result.err = join.readError();
    result.status = join.wait();
    result.outputExists = fs::exists(joined);
    if (result.status == 0) {
        result.joinedDecodes = decodesCleanly(joined);
        result.streams = probeStreams(joined);
    } else if (result.ffmpegCopied) {
        // Only a failed join needs to know: it is right only where ffmpeg's file is broken.
        result.ffmpegDecodes = decodesCleanly(copied);
    }
    return result;
}

void expectLikeFfmpeg(const PairResult& pair) {
    SCOPED_TRACE(pair.name);
    if (!pair.ffmpegCopied) {
        EXPECT_EQ(pair.status, 1);
        EXPECT_EQ(pair.out, "");
        EXPECT_EQ(pair.err, "an mp4 cannot hold that kind of picture or sound\n");
        EXPECT_FALSE(pair.outputExists);
    } else if (pair.status == 0) {
        EXPECT_EQ(pair.out, "joined\n");
        EXPECT_EQ(pair.err, "");
        EXPECT_TRUE(pair.joinedDecodes);
        ASSERT_EQ(pair.streams.size(), 2u);
        EXPECT_EQ(pair.streams[0].type, "video");
        EXPECT_EQ(pair.streams[0].codec, pair.picture->track.codec);
        EXPECT_EQ(pair.streams[0].packets, pair.picture->track.packets);
        EXPECT_EQ(pair.streams[1].type, "audio");
        EXPECT_EQ(pair.streams[1].codec, pair.sound->track.codec);
        EXPECT_EQ(pair.streams[1].packets, pair.sound->track.packets);
    } else {
        // Failing where ffmpeg copies is right only where ffmpeg's file does not decode.
        EXPECT_FALSE(pair.ffmpegDecodes) << pair.err;
        EXPECT_EQ(pair.status, 1);
        EXPECT_EQ(std::count(pair.err.begin(), pair.err.end(), '\n'), 1) << pair.err;
        EXPECT_FALSE(pair.outputExists);
    }
}

TEST(MediaJoinMatrix, EveryPairDoesWhatFfmpegsStreamCopyDoes) {
    const Inputs& made = inputs();
    std::vector<std::pair<const Input*, const Input*>> pairs;
    for (const auto& picture : made.pictures) {
        for (const auto& sound : made.sounds) {
            if (!picture.path.empty() && !sound.path.empty()) {
                pairs.emplace_back(&picture, &sound);
            }
        }
    }
    // Several picture and sound kinds in each outcome, so the matrix cannot pass vacuously.
    ASSERT_GE(pairs.size(), 60u);
    std::vector<PairResult> results(pairs.size());
    inParallel(pairs.size(), [&](size_t at) {
        const std::string folder = made.folder.path("pair" + std::to_string(at));
        fs::create_directory(folder);
        results[at] = joinPair(*pairs[at].first, *pairs[at].second, folder);
        fs::remove_all(folder);
    });
    size_t joined = 0;
    size_t refused = 0;
    for (const auto& result : results) {
        expectLikeFfmpeg(result);
        joined += result.status == 0 ? 1 : 0;
        refused += result.ffmpegCopied ? 0 : 1;
    }
    EXPECT_GE(joined, 50u);
    EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace kelm::test
