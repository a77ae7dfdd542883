// Wall time and peak memory of kelm-media-join beside `ffmpeg ... -c copy` on a two-minute
// 1080p H.264 picture file and an AAC sound file, from paired runs in one call.
//
//   bench_media_join [rounds]      (default 7; each round runs both, in alternating order)

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
    double seconds;
    double peakMegabytes;
};

// Runs a program without a shell and measures it from outside: wall time and its peak RSS.
Run measure(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // "joined" and the like would only interleave with the table.
        dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", arguments[0].c_str());
        std::exit(1);
    }
    return {wall.count(), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

void make(const std::string& arguments) {
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments;
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::string pattern = "/tmp/kelm-bench-media-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path folder = pattern;
    const std::string picture = (folder / "picture.mp4").string();
    const std::string sound = (folder / "sound.m4a").string();
    const std::string output = (folder / "joined.mp4").string();

    std::printf("making a 2-minute 1080p H.264 file and an AAC file in %s ...\n", pattern.c_str());
    make(
        "-f lavfi -i testsrc2=size=1920x1080:rate=30 -t 120 -c:v libx264 -preset ultrafast "
        "-b:v 20M -maxrate 20M -bufsize 40M -pix_fmt yuv420p " +
        picture);
    make("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 120 -c:a aac -b:a 192k " + sound);
    std::printf("picture %.0f MB, sound %.1f MB\n", fs::file_size(picture) / 1e6,
                fs::file_size(sound) / 1e6);

    const std::vector<std::string> join = {KELM_MEDIA_JOIN, picture, sound, output};
    const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-v",   "error", "-y",    "-i",
                                             picture,  "-i",       sound,  "-map",  "0:v:0", "-map",
                                             "1:a:0",  "-c",       "copy", output};
    // One unmeasured run of each warms the page cache for both alike.
    measure(join);
    measure(ffmpeg);

    std::vector<double> joinSeconds, joinMegabytes, ffmpegSeconds, ffmpegMegabytes, timeRatios,
        memoryRatios;
    std::printf("%-6s %12s %12s %14s %14s\n", "round", "join s", "ffmpeg s", "join MB",
                "ffmpeg MB");
    for (int round = 0; round < rounds; ++round) {
        Run ours{}, theirs{};
        if (round % 2 == 0) {
            ours = measure(join);
            theirs = measure(ffmpeg);
        } else {
            theirs = measure(ffmpeg);
            ours = measure(join);
        }
        std::printf("%-6d %12.3f %12.3f %14.1f %14.1f\n", round + 1, ours.seconds, theirs.seconds,
                    ours.peakMegabytes, theirs.peakMegabytes);
        joinSeconds.push_back(ours.seconds);
        ffmpegSeconds.push_back(theirs.seconds);
        joinMegabytes.push_back(ours.peakMegabytes);
        ffmpegMegabytes.push_back(theirs.peakMegabytes);
        timeRatios.push_back(ours.seconds / theirs.seconds);
        memoryRatios.push_back(ours.peakMegabytes / theirs.peakMegabytes);
    }
    std::printf("median wall time: join %.3f s, ffmpeg %.3f s, paired ratio %.2f\n",
                median(joinSeconds), median(ffmpegSeconds), median(timeRatios));
    std::printf("median peak memory: join %.1f MB, ffmpeg %.1f MB, paired ratio %.2f\n",
                median(joinMegabytes), median(ffmpegMegabytes), median(memoryRatios));
    fs::remove_all(folder);
    return 0;
}
