#include "grab/grab_dump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jpeg_decode.h"

namespace kelm {
namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

class GrabDump : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("kelm-dump-streams-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void dump(const std::string& path) {
        // 16 pixels of four bytes make the stride of 64.
        writeDump({pixels_.data(), 16, 8, 64}, platform::ColourSpace::sRGB(), path);
    }

    std::filesystem::path dir_;
    std::vector<std::uint8_t> pixels_ = std::vector<std::uint8_t>(16 * 8 * 4, 200);
};

// Requests read from a file: the dump must neither write into that file nor cut it short,
// whichever name reaches it.
TEST_F(GrabDump, NeverWritesIntoTheHelpersOwnStandardStreams) {
    const auto requests = dir_ / "requests.jsonl";
    std::ofstream(requests) << "{\"op\":\"status\"}\n";
    const auto link = dir_ / "link.jpg";
    std::filesystem::create_symlink(requests, link);

    // Kept so that the real standard input can be put back for whatever runs later in this
    // process.
    const int saved = ::dup(STDIN_FILENO);
    const int file = ::open(requests.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::dup2(file, STDIN_FILENO), STDIN_FILENO);
    for (const std::string& path :
         {requests.string(), link.string(), std::string("/proc/self/fd/0"),
          std::string("/dev/stdin"), "/proc/" + std::to_string(::getpid()) + "/fd/0"}) {
        dump(path);
        EXPECT_EQ(contents(requests), "{\"op\":\"status\"}\n") << path;
    }
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ::close(file);

    // Once it is no standard stream, the same file takes the dump.
    dump(link.string());
    // Reading through the original name shows that the dump went through the link and did not
    // replace it.
    const std::string written = contents(requests);
    const auto image = test::decodeJpeg({written.begin(), written.end()});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 16);
    EXPECT_EQ(image->height, 8);
}

// "victim\u0000.jpg" in a request is a path with a NUL inside, which names no file: neither
// the file before the NUL nor anything else is written.
TEST_F(GrabDump, APathHoldingANulNamesNoFile) {
    const auto victim = dir_ / "victim";
    std::ofstream(victim) << "kept";
    for (const std::string& path : {victim.string() + std::string(1, '\0') + ".jpg",
                                    (dir_ / "absent").string() + std::string(1, '\0')}) {
        dump(path);
    }
    const std::string kept = contents(victim);
    EXPECT_TRUE(kept == "kept") << "overwritten with " << kept.size() << " bytes";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

}  // namespace
}  // namespace kelm
