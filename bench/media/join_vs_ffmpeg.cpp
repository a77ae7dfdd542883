// Wall time and peak memory of kelm-media-join beside `ffmpeg ... -c copy` on a two-minute
// 1080p H.264 picture file and an AAC sound file, from paired runs in one call. CPU time (user
// and system) is shown beside them: on a busy machine wall time mostly measures the wait for a
// core, and the load average printed before and after says how busy it was. The context switches
// (voluntary and forced) count those waits: each one may leave a thread queued behind others.
// A `cp` of the picture file in each round is the disk's own speed: how far the join is from it.
//
//   bench_media_join [rounds [other-join]]
// rounds: default 7; each round runs both, in alternating order. other-join: another build of
// kelm-media-join (an older one, say), run in each round beside ours, in alternating order too,
// with its output compared byte for byte with ours.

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
    double cpuSeconds;
    double peakMegabytes;
    double switches;
};

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

void printLoad(const char* when) {
    double load[3] = {};
    if (getloadavg(load, 3) == 3) {
        std::printf("load average %s: %.1f %.1f %.1f\n", when, load[0], load[1], load[2]);
    }
}

// Runs a program without a shell and measures it from outside: wall time, CPU time and peak RSS.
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
    return {wall.count(), seconds(usage.ru_utime) + seconds(usage.ru_stime),
            static_cast<double>(usage.ru_maxrss) / 1024.0,
            static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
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

// One figure of both programs, round by round, with the ratio of each round's pair.
struct Series {
    std::vector<double> ours, theirs, ratios;

    void add(double our, double their) {
        ours.push_back(our);
        theirs.push_back(their);
        ratios.push_back(our / their);
    }

    void print(const char* name, int decimals, const char* unit) const {
        print(name, decimals, unit, "ffmpeg");
    }

    void print(const char* name, int decimals, const char* unit, const char* peer) const {
        std::printf("median %s: join %.*f %s, %s %.*f %s, paired ratio %.2f\n", name, decimals,
                    median(ours), unit, peer, decimals, median(theirs), unit, median(ratios));
    }
};

bool sameBytes(const std::string& a, const std::string& b) {
    std::FILE* first = std::fopen(a.c_str(), "rb");
    std::FILE* second = std::fopen(b.c_str(), "rb");
    bool same = first != nullptr && second != nullptr;
    std::vector<char> one(1 << 20), other(1 << 20);
    while (same) {
        const size_t read = std::fread(one.data(), 1, one.size(), first);
        same = std::fread(other.data(), 1, other.size(), second) == read &&
               std::equal(one.begin(), one.begin() + static_cast<long>(read), other.begin());
        if (read == 0) {
            break;
        }
    }
    for (std::FILE* file : {first, second}) {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string otherJoin = argc > 2 ? argv[2] : "";
    std::string pattern = "/tmp/kelm-bench-media-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path folder = pattern;
    const std::string picture = (folder / "picture.mp4").string();
    const std::string sound = (folder / "sound.m4a").string();
    const std::string output = (folder / "joined.mp4").string();
    const std::string copied = (folder / "copied.mp4").string();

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
    const std::vector<std::string> cp = {"cp", picture, copied};
    const std::string otherOutput = (folder / "joined-by-other.mp4").string();
    const std::vector<std::string> other = {otherJoin, picture, sound, otherOutput};
    // One unmeasured run of each warms the page cache for both alike. ffmpeg writes where the
    // join does, so the join runs last before the files are compared.
    measure(ffmpeg);
    measure(cp);
    measure(join);
    if (!otherJoin.empty()) {
        measure(other);
        std::printf(
            "the other join's file (%ju bytes) is %s ours (%ju bytes)\n",
            static_cast<std::uintmax_t>(fs::file_size(otherOutput)),
            sameBytes(output, otherOutput) ? "byte for byte the same as" : "NOT the same as",
            static_cast<std::uintmax_t>(fs::file_size(output)));
    }

    Series wall, cpu, memory, switches, disk, versus;
    printLoad("before");
    std::printf("%-6s %10s %10s %10s %10s %10s %10s %10s\n", "round", "join s", "ffmpeg s",
                "join cpu", "ffmpeg cpu", "join MB", "ffmpeg MB", "cp s");
    for (int round = 0; round < rounds; ++round) {
        Run ours{}, theirs{};
        if (round % 2 == 0) {
            ours = measure(join);
            theirs = measure(ffmpeg);
        } else {
            theirs = measure(ffmpeg);
            ours = measure(join);
        }
        // Each copy replaces the one before, as each join replaces its output.
        const Run copy = measure(cp);
        if (!otherJoin.empty()) {
            Run mine{}, older{};
            if (round % 2 == 0) {
                older = measure(other);
                mine = measure(join);
            } else {
                mine = measure(join);
                older = measure(other);
            }
            versus.add(mine.seconds, older.seconds);
        }
        std::printf("%-6d %10.3f %10.3f %10.3f %10.3f %10.1f %10.1f %10.3f\n", round + 1,
                    ours.seconds, theirs.seconds, ours.cpuSeconds, theirs.cpuSeconds,
                    ours.peakMegabytes, theirs.peakMegabytes, copy.seconds);
        wall.add(ours.seconds, theirs.seconds);
        cpu.add(ours.cpuSeconds, theirs.cpuSeconds);
        memory.add(ours.peakMegabytes, theirs.peakMegabytes);
        switches.add(ours.switches, theirs.switches);
        disk.add(ours.seconds, copy.seconds);
    }
    printLoad("after");
    wall.print("wall time", 3, "s");
    cpu.print("CPU time", 3, "s");
    memory.print("peak memory", 1, "MB");
    switches.print("context switches", 0, "per run");
    std::printf("median wall time of cp of the picture file: %.3f s, join / cp paired ratio %.2f\n",
                median(disk.theirs), median(disk.ratios));
    if (!otherJoin.empty()) {
        versus.print("wall time beside the other join", 3, "s", "other join");
    }
    fs::remove_all(folder);
    return 0;
}
