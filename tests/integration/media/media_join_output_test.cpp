// What the output path holds when a join is interrupted: by a signal, by SIGKILL, by a full disk
// or by a second join of the same output. Moments are picked by what the join has visibly done
// to its files, never by waiting a while.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "child_process.h"
#include "fixtures_once.h"

namespace kelm::test {
namespace {

namespace fs = std::filesystem;

// A picture file whose join takes a while: 20 s of noise, coded nearly losslessly, ~650 MB.
// Key frames every second, so its last second decodes on its own.
struct LargeMedia {
    LargeMedia() : picture(folder.path("noise.mp4")) {
        ffmpeg(
            "-f lavfi -i color=c=gray:s=1280x720:rate=30,noise=alls=60:allf=t+u -t 20 "
            "-c:v libx264 -preset ultrafast -qp 10 -g 30 -pix_fmt yuv420p " +
            shellWord(picture));
        picturePackets = firstTrack(picture, "video").packets;
        soundPackets = firstTrack(fixtures().sound, "audio").packets;
    }
    TempFolder folder;
    std::string picture;
    long picturePackets = 0;
    long soundPackets = 0;
};

const LargeMedia& large() {
    static const LargeMedia made;
    return made;
}

std::string partialOf(const TempFolder& folder) {
    return folder.path(".joined.mp4.kelm-join.part");
}

std::uintmax_t sizeOf(const std::string& path) {
    std::error_code missing;
    const auto size = fs::file_size(path, missing);
    return missing ? 0 : size;
}

ChildProcess startJoin(const std::string& output) {
    return ChildProcess(KELM_MEDIA_JOIN, {large().picture, fixtures().sound, output});
}

// Polls until reached() holds or the child has ended; true when reached() held first.
bool waitFor(ChildProcess& child, const std::function<bool()>& reached) {
    while (!reached()) {
        if (child.ended()) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Waits until every thread of the process shows as stopped by a signal (the stop reaches each
// thread on its own, once a write it has under way has returned); false when they never do.
bool stopped(pid_t pid) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    while (std::chrono::steady_clock::now() < giveUp) {
        bool all = true;
        std::error_code gone;
        for (const auto& task : fs::directory_iterator(tasks, gone)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // The state follows the command name, which is in parentheses and may hold spaces.
            const auto close = line.rfind(')');
            all = all && close != std::string::npos && close + 2 < line.size() &&
                  line[close + 2] == 'T';
        }
        if (all && !gone) {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// Every packet of both tracks is in the file, and its last second decodes without an error.
void expectWhole(const std::string& output) {
    const auto streams = probeStreams(output);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].packets, large().picturePackets);
    EXPECT_EQ(streams[1].packets, large().soundPackets);
    EXPECT_TRUE(ffmpegSucceeds("-xerror -sseof -1 -i " + shellWord(output) + " -f null -"));
}

struct Ended {
    int status;
    std::string out;
    std::string err;
};

Ended finish(ChildProcess& child) {
    Ended ended{};
    ended.out = child.readRest(std::chrono::seconds(120));
    ended.err = child.readError(std::chrono::seconds(120));
    ended.status = child.wait(std::chrono::seconds(120));
    return ended;
}

class JoinOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        // A signal ignored here would stay ignored in the join, which keeps it so.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            std::signal(signal, SIG_DFL);
        }
        large();
    }
};

TEST_F(JoinOutput, SignalLeavesNothingOrTheWholeFileWithTheCleanUpsLineAndStatus) {
    enum class Moment { oldOutputRemoved, halfWritten, inPlace };
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        int stoppedMidJoin = 0;
        for (const Moment moment :
             {Moment::oldOutputRemoved, Moment::halfWritten, Moment::inPlace}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + ", moment " +
                         std::to_string(static_cast<int>(moment)));
            const TempFolder folder;
            const std::string output = folder.path("joined.mp4");
            std::ofstream(output) << "an older file";
            ChildProcess join = startJoin(output);
            const std::string partial = partialOf(folder);
            const auto half = fs::file_size(large().picture) / 2;
            // A join that ended first has been reaped: its number may be another process's.
            const bool running = waitFor(join, [&] {
                switch (moment) {
                    case Moment::oldOutputRemoved:
                        return !fs::exists(output);
                    case Moment::halfWritten:
                        return sizeOf(partial) >= half;
                    case Moment::inPlace:
                        return sizeOf(output) > half;
                }
                return true;
            });
            if (running) {
                kill(join.pid(), signal);
            }
            const Ended ended = finish(join);
            EXPECT_FALSE(fs::exists(partial));
            if (moment == Moment::inPlace || ended.status == 0) {
                EXPECT_EQ(ended.status, 0);
                EXPECT_EQ(ended.out, "joined\n");
                EXPECT_EQ(ended.err, "");
                expectWhole(output);
            } else {
                EXPECT_EQ(ended.status, 1);
                EXPECT_EQ(ended.out, "");
                EXPECT_EQ(ended.err,
                          std::string("the joined file was not finished: stopped by SIG") +
                              sigabbrev_np(signal) + "\n");
                EXPECT_FALSE(fs::exists(output));
                ++stoppedMidJoin;
            }
        }
        // Each of the two moments leaves the join hundreds of milliseconds of copying to do,
        // against one wake of a thread for the signal.
        EXPECT_GT(stoppedMidJoin, 0) << strsignal(signal);
    }
}

TEST_F(JoinOutput, SignalTheParentIgnoresStaysIgnored) {
    // As under nohup: the join goes on to its end.
    const TempFolder folder;
    const std::string output = folder.path("joined.mp4");
    ChildProcess join("/bin/bash", {"-c", "trap '' HUP; exec \"$0\" \"$@\"", KELM_MEDIA_JOIN,
                                    large().picture, fixtures().sound, output});
    if (waitFor(join, [&] { return sizeOf(partialOf(folder)) > 0; })) {
        kill(join.pid(), SIGHUP);
    }
    const Ended ended = finish(join);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.out, "joined\n");
    expectWhole(output);
}

TEST_F(JoinOutput, KilledJoinLeavesOnlyItsPartialFileWhichTheNextJoinTakesOver) {
    const TempFolder folder;
    const std::string output = folder.path("joined.mp4");
    const std::string partial = partialOf(folder);
    {
        ChildProcess join = startJoin(output);
        ASSERT_TRUE(waitFor(join, [&] { return sizeOf(partial) > 0; }));
        kill(join.pid(), SIGKILL);
        EXPECT_EQ(join.wait(), -1);
    }
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(fs::exists(partial));

    ChildProcess next = startJoin(output);
    const Ended ended = finish(next);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_FALSE(fs::exists(partial));
    expectWhole(output);
}

TEST_F(JoinOutput, SecondJoinOfTheSameOutputFailsAndLeavesTheFirstAlone) {
    const TempFolder folder;
    const std::string output = folder.path("joined.mp4");
    const std::string partial = partialOf(folder);
    ChildProcess first = startJoin(output);
    ASSERT_TRUE(waitFor(first, [&] { return sizeOf(partial) > 0; }));
    // Held still, so that the second join certainly runs while the first one writes. The stop
    // takes effect once a write under way has returned: only then has the file its last size.
    kill(first.pid(), SIGSTOP);
    ASSERT_TRUE(stopped(first.pid()));
    const auto written = sizeOf(partial);

    ChildProcess second = startJoin(output);
    const Ended refused = finish(second);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "cannot write " + output + ": another join is writing it\n");
    EXPECT_EQ(sizeOf(partial), written);

    kill(first.pid(), SIGCONT);
    const Ended joined = finish(first);
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.out, "joined\n");
    expectWhole(output);
}

// A small file system of its own, mounted for the test; needs root.
class SmallFileSystem {
  public:
    SmallFileSystem() {
        if (geteuid() == 0 &&
            mount("kelm-test", folder_.path("").c_str(), "tmpfs", 0, "size=32k") == 0) {
            mounted_ = true;
        }
    }
    ~SmallFileSystem() {
        if (mounted_) {
            umount2(folder_.path("").c_str(), MNT_DETACH);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    std::string path(const std::string& name) const { return folder_.path(name); }

  private:
    TempFolder folder_;
    bool mounted_ = false;
};

TEST(JoinOutputDisk, FullDiskIsNamedAndLeavesNothing) {
    const SmallFileSystem disk;
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    ASSERT_GT(fs::file_size(fixtures().h264WithSound), 32u * 1024);
    const std::string output = disk.path("joined.mp4");
    ChildProcess join(KELM_MEDIA_JOIN, {fixtures().h264WithSound, fixtures().sound, output});
    const Ended ended = finish(join);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, "cannot write " + output + ": No space left on device\n");
    EXPECT_TRUE(fs::is_empty(disk.path(""))) << "left behind in the full file system";
}

}  // namespace
}  // namespace kelm::test
