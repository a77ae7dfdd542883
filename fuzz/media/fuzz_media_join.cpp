// Joins damaged variants of one small, valid MP4 (H.264 picture, AAC sound) with itself. The
// input is a list of patches to that file, so the fuzzer spends its time on files that get past
// the container's first checks: odd timestamps, sizes, sample tables and cut-off data. Any
// failure is fine; a crash, a leak, undefined behaviour or a join that never ends is not.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "join.h"
#include "output_path.h"

namespace {

std::string gFolder;
std::vector<uint8_t> gBase;

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each 4-byte group: a 16-bit offset (scaled over the file), an operation and a value.
std::vector<uint8_t> patched(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file = gBase;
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/kelm-fuzz-media-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::abort();
    }
    gFolder = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gFolder, ignored);
    });
    const std::string base = gFolder + "/base.mp4";
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi "
        "-i sine=sample_rate=8000 -t 1 -c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p "
        "-c:a aac -b:a 16k -movflags +faststart " +
        base;
    if (std::system(make.c_str()) != 0) {
        std::abort();
    }
    gBase = readAll(base);
    unlink(base.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = gFolder + "/input.mp4";
    const std::string output = gFolder + "/joined.mp4";
    const std::vector<uint8_t> file = patched(data, size);
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    try {
        kelm::join(kelm::media::libavMedia(), {input, input, output});
    } catch (...) {
        // Refusing a damaged file is a correct answer.
    }
    kelm::clearOutput(output);
    return 0;
}
