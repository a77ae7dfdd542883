// The JPEG encoded in bands on several threads is a standard file: decoders that share no
// code with our encoder read it without complaint, to the same pixels as the one-band file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "grab/encode/jpeg_encoder.h"
#include "jpeg_decode.h"

namespace kelm {
namespace {

struct Picture {
    std::int64_t width;
    std::int64_t height;
    std::vector<std::uint8_t> bgra;
    // Borrows the pixels, so the view is valid only while the picture lives and bgra is not
    // resized. Rows are packed: the stride is width * 4 bytes.
    Pixels view() const { return {bgra.data(), width, height, width * 4}; }
};

// Noise, stripes and flat blocks, as a photograph's detail and a user interface's edges.
Picture busyPicture(std::int64_t width, std::int64_t height) {
    Picture picture{width, height, std::vector<std::uint8_t>(width * height * 4)};
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            // Computed from the coordinates instead of drawn at random, so every run encodes the
            // same picture.
            const auto noise = static_cast<std::uint32_t>((x * 73856093) ^ (y * 19349663)) >> 7;
            std::uint8_t* p = &picture.bgra[static_cast<std::size_t>((y * width + x) * 4)];
            // Diagonal stripes 9 pixels wide: in row 0, x from 0 to 8 gives 220, and x from 9 to
            // 17 gives 30 to 79, depending on the noise.
            p[0] = static_cast<std::uint8_t>(((x + 2 * y) / 9) % 2 == 0 ? 220 : 30 + noise % 50);
            // Blocks of 40x23 pixels, every third one flat at 128. The others hold a ramp that
            // wraps in the cast: at x = 90, y = 0 the ramp is 270, which becomes 14 before the
            // noise is added.
            p[1] =
                static_cast<std::uint8_t>((x / 40 + y / 23) % 3 == 0 ? 128 : (x * 3 + noise % 90));
            p[2] = static_cast<std::uint8_t>(y * 5 + (noise >> 8) % 70);
        }
    }
    return picture;
}

class TempFiles {
  public:
    TempFiles() {
        // An array and not a pointer to a literal, because mkdtemp writes the name it chose over
        // the X's.
        char pattern[] = "/tmp/kelm-bands-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    ~TempFiles() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a decoder opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Runs a decoder that writes packed RGB to `out`; nothing when it fails or says anything.
std::optional<std::vector<std::uint8_t>> run(const std::string& command, const std::string& out) {
    std::string said;
    // Error output is joined to the pipe so that warnings are seen as well; the pixels go to the
    // file at out.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    char buffer[512];
    // Read to the end before pclose: a decoder with much to say would otherwise block on a full
    // pipe.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        said += buffer;
    }
    // Waits for the decoder to exit, so its output file is complete when it is read below.
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command << ": " << said;
    EXPECT_EQ(said, "") << command;
    if (status != 0 || !said.empty()) {
        return std::nullopt;
    }
    std::ifstream file(out, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

std::optional<std::vector<std::uint8_t>> ffmpegDecode(const std::string& jpeg,
                                                      const std::string& out) {
    // With -v error, a clean decode prints nothing, which run insists on. The -y is needed because
    // the second encoding writes to the same names as the first.
    return run(
        "ffmpeg -nostdin -v error -y -i '" + jpeg + "' -f rawvideo -pix_fmt rgb24 '" + out + "'",
        out);
}

std::optional<std::vector<std::uint8_t>> imageMagickDecode(const std::string& jpeg,
                                                           const std::string& out) {
    return run("convert -quiet '" + jpeg + "' -depth 8 'rgb:" + out + "'", out);
}

// The largest difference between two images of equal size, in levels.
int largestDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        largest = std::max(largest, std::abs(int{a[i]} - int{b[i]}));
    }
    return largest;
}

TEST(BandedJpeg, IndependentDecodersReadTheSamePictureAsFromOneBand) {
    // Larger than the crop by 4 pixels on every side (1928 - 8 = 1920, 1088 - 8 = 1080), so the
    // encoder has to honour the crop's offset and a stride wider than its rows.
    const Picture picture = busyPicture(1928, 1088);
    const Rect crop{4, 4, 1920, 1080};
    TempFiles files;
    struct Encoding {
        const char* what;
        std::int64_t maxEdge;
    };
    for (const Encoding& encoding : {Encoding{"scaled", 1600}, Encoding{"own size", 0}}) {
        SCOPED_TRACE(encoding.what);
        const auto oneBand = encodeJPEGInBands(picture.view(), crop, encoding.maxEdge, 0.9,
                                               platform::ColourSpace::sRGB(), 1);
        const auto banded = encodeJPEGInBands(picture.view(), crop, encoding.maxEdge, 0.9,
                                              platform::ColourSpace::sRGB(), 4);
        // Were the two files identical, the comparisons below would pass without having tested a
        // banded file.
        ASSERT_NE(oneBand, banded) << "the banded file has restart markers";
        writeFile(files.path("one.jpg"), oneBand);
        writeFile(files.path("banded.jpg"), banded);

        const auto turboOne = test::decodeJpeg(oneBand);
        const auto turboBanded = test::decodeJpeg(banded);
        ASSERT_TRUE(turboOne && turboBanded);
        // The length of libjpeg-turbo's packed RGB is what the other decoders' outputs must match.
        const std::size_t size = turboOne->rgb.size();
        EXPECT_LE(largestDifference(turboOne->rgb, turboBanded->rgb), 1) << "libjpeg-turbo";

        using Decoder =
            std::optional<std::vector<std::uint8_t>> (*)(const std::string&, const std::string&);
        for (const auto& [name, decoder] : {std::pair<const char*, Decoder>{"ffmpeg", ffmpegDecode},
                                            {"ImageMagick", imageMagickDecode}}) {
            SCOPED_TRACE(name);
            const auto one = decoder(files.path("one.jpg"), files.path("one.rgb"));
            const auto joined = decoder(files.path("banded.jpg"), files.path("banded.rgb"));
            ASSERT_TRUE(one && joined);
            // Sizes are asserted before the pixels are compared, which keeps the indexing in
            // largestDifference in range and catches a picture cut short.
            ASSERT_EQ(one->size(), size);
            ASSERT_EQ(joined->size(), size);
            EXPECT_LE(largestDifference(*one, *joined), 1);
        }
    }
}

}  // namespace
}  // namespace kelm
