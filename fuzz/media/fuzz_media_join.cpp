// Joins damaged variants of small, valid files with themselves: MP4 (H.264 with B-frames, AAC),
// Matroska (H.264 with B-frames, AC-3), WebM (VP9, Opus) and MPEG-TS (HEVC with B-frames, AAC).
// The input's first byte picks the file and the rest is a list of patches to it, so the fuzzer
// spends its time on files that get past the container's first checks: odd timestamps, sizes,
// sample tables, codec configurations and cut-off data. Any failure is fine; a crash, a leak,
// undefined behaviour or a join that never ends is not, and neither is a join that claims a file
// that does not decode when its input did, unless ffmpeg's own copy of the input does not either.
//
// The files are kept in bases/ rather than made at start-up, so that an input means the same
// file on every machine and with every encoder version; the corpus and the regression inputs are
// patches to exactly these bytes. They were made with
//   ffmpeg -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=R -t 1 ...
//   base.mp4:  R=8000,  -c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p
//              -c:a aac -b:a 16k -movflags +faststart
//   base.mkv:  R=48000, the same picture, -c:a ac3 -b:a 32k
//   base.webm: R=8000,  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus -b:a 8k
//   base.ts:   R=8000,  -c:v libx265 -preset ultrafast -x265-params log-level=none:bframes=2
//              -c:a aac -b:a 16k

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode_check.h"
#include "join.h"
#include "output_path.h"
#include "peer_copy.h"

namespace {

std::string gFolder;
std::vector<std::vector<uint8_t>> gBases;

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each 4-byte group: a 16-bit offset (scaled over the file), an operation and a value.
std::vector<uint8_t> patched(const std::vector<uint8_t>& base, const uint8_t* data, size_t size) {
    std::vector<uint8_t> file = base;
    for (size_t i = 0; i + 4 <= size && !file.empty(); i += 4) {
        const size_t at = (size_t{data[i]} << 8 | data[i + 1]) * file.size() / 65536;
        const uint8_t value = data[i + 3];
        switch (data[i + 2] % 4) {
            case 0:
                file[at] = value;
                break;
            case 1:
                file[at] ^= value;
                break;
            case 2:
                file[at] = static_cast<uint8_t>(file[at] + value);
                break;
            default:
                file.resize(at);  // cut off here
                break;
        }
    }
    return file;
}

// libFuzzer starts with inputs of a few bytes and lengthens them slowly; at a few joins a second
// that leaves a short run with no whole patch at all. Unless told otherwise, inputs may take
// their full length from the start. libFuzzer reads its flags after this hook has run.
void useFullLengthFromTheStart(int* argc, char*** argv) {
    static std::vector<std::string> words;
    static std::vector<char*> pointers;
    for (int i = 0; i < *argc; ++i) {
        words.emplace_back((*argv)[i]);
        if (words.back().rfind("-len_control=", 0) == 0) {
            return;
        }
    }
    words.emplace_back("-len_control=0");
    for (auto& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    *argc = static_cast<int>(words.size());
    *argv = pointers.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    useFullLengthFromTheStart(argc, argv);
    char pattern[] = "/tmp/kelm-fuzz-media-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::abort();
    }
    gFolder = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gFolder, ignored);
    });
    for (const char* name : {"base.mp4", "base.mkv", "base.webm", "base.ts"}) {
        const std::string path = std::string(KELM_FUZZ_MEDIA_BASES) + "/" + name;
        gBases.push_back(readAll(path));
        if (gBases.back().empty()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            std::abort();
        }
        // One join of each file before the first input: what libav and the join set up once
        // (formats looked up, tables made) would otherwise count as coverage of that input, on
        // whichever of the join's threads got there first.
        const std::string joined = gFolder + "/warm-up.mp4";
        kelm::join(kelm::media::libavMedia(), {path, path, joined});
        kelm::clearOutput(joined);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // No extension: the container is found from the bytes, as for a file a user names freely.
    const std::string input = gFolder + "/input";
    const std::string output = gFolder + "/joined.mp4";
    const std::vector<uint8_t> file = patched(gBases[data[0] % gBases.size()], data + 1, size - 1);
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    bool joined = true;
    try {
        kelm::join(kelm::media::libavMedia(), {input, input, output});
    } catch (...) {
        // Refusing a damaged file is a correct answer.
        joined = false;
    }
    // ffmpeg's own copy is asked only when the joined file fails where its input passes: damage
    // that only MP4 brings out (a keyframe presented long after the rest, which the edit list
    // then cuts away with every other frame) is no fault of the join when ffmpeg's copy has it
    // too.
    if (joined && !kelm::fuzzing::decodesCleanly(output) && kelm::fuzzing::decodesCleanly(input)) {
        const std::string peer = gFolder + "/ffmpeg.mp4";
        const bool peerDecodes =
            !kelm::fuzzing::ffmpegCopies(input, input, peer) || kelm::fuzzing::decodesCleanly(peer);
        kelm::clearOutput(peer);
        if (peerDecodes) {
            std::fprintf(stderr,
                         "joined a file that does not decode, from one that does and that "
                         "ffmpeg copies into one that does\n");
            std::abort();
        }
    }
    kelm::clearOutput(output);
    return 0;
}
