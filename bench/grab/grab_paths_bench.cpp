// Drives kelm-viewer-grab over its protocol against the sample viewer on a private Xvfb, and
// then under weston's Xwayland (32-bit frames, rootless), and prints, per screen size and
// desktop, the median and 95th percentile round trip of each path (region, windows, stream),
// the helper's peak memory, and on Xvfb ImageMagick's `import` doing the same crop, scale and
// JPEG as a process, from the same run (Xwayland's root holds no picture for it to grab).
// Usage: bench-grab-paths [runs-per-path]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "desktop.h"
#include "sample_viewer.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using kelm::x11test::Area;

struct Figures {
    double median = 0;
    double p95 = 0;
};

Figures summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
    return {at(0.5), at(0.95)};
}

long peakKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

class Session {
  public:
    Session(const std::string& display, int pid)
        : pid_(pid), helper_(KELM_VIEWER_GRAB, {}, {"DISPLAY=" + display}) {}

    // One grab's round trip in milliseconds; the reply's source must be `expected` unless
    // `strict` is false, when nothing is returned for another source.
    std::optional<double> tryGrab(const Json& sizes, const std::string& expected) {
        return grab(sizes, expected, false);
    }
    double grab(const Json& sizes, const std::string& expected) {
        return *grab(sizes, expected, true);
    }

  private:
    std::optional<double> grab(const Json& sizes, const std::string& expected, bool strict) {
        const Json request = {{"id", ++id_},    {"op", "grab"},    {"pid", pid_},
                              {"sizes", sizes}, {"maxEdge", 1600}, {"quality", 0.9}};
        const auto start = Clock::now();
        helper_.write(request.dump() + "\n");
        const auto line = helper_.readLine(std::chrono::seconds(30));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const Json reply = line ? Json::parse(*line) : Json();
        if (reply.value("ok", false) && reply.value("source", "") == expected) {
            stages_[expected].push_back(reply["ms"]);
        }
        if (!strict && reply.value("ok", false)) {
            return reply.value("source", "") == expected ? std::optional(ms) : std::nullopt;
        }
        if (!reply.value("ok", false) || reply.value("source", "") != expected) {
            Json shown = reply;
            shown.erase("data");
            std::fprintf(stderr, "unexpected reply (wanted %s): %s\n", expected.c_str(),
                         shown.dump().c_str());
            std::exit(1);
        }
        return ms;
    }

  public:
    Json ask(const Json& request) {
        helper_.write(request.dump() + "\n");
        const auto line = helper_.readLine(std::chrono::seconds(30));
        return line ? Json::parse(*line) : Json();
    }

    pid_t helperPid() const { return helper_.pid(); }

    // The helper's own medians of each stage for one path, as it reports them in "ms".
    std::string stageMedians(const std::string& source) const {
        const auto found = stages_.find(source);
        if (found == stages_.end()) {
            return "";
        }
        std::string text;
        for (const char* stage : {"capture", "find", "encode", "total"}) {
            std::vector<double> values;
            for (const Json& ms : found->second) {
                values.push_back(ms.value(stage, 0.0));
            }
            char part[64];
            std::snprintf(part, sizeof part, " %s %.1f", stage, summarise(values).median);
            text += part;
        }
        return text;
    }

  private:
    int pid_;
    kelm::testing::ChildProcess helper_;
    int id_ = 0;
    std::map<std::string, std::vector<Json>> stages_;
};

void benchScreen(kelm::x11test::DesktopKind kind, int width, int height, Area composition,
                 int runs) {
    kelm::x11test::Desktop desktop(kind, {width, height, 24, {}});
    kelm::x11test::SampleViewer viewer(desktop.display(), {0, 0, width - 40, height - 40},
                                       composition);
    Session session(desktop.display(), viewer.pid());
    const Json sizes = {{composition.width, composition.height}};
    const Area moved{composition.x + 8, composition.y + 4, composition.width, composition.height};

    // weston places an X window once more at its next frame: that frame is drawn first.
    viewer.command("touch");
    session.grab(sizes, "windows");  // connection and first search
    std::vector<double> region;
    // Should the manager still move the window, a grab searches anew and the next checks again.
    for (int attempt = 0; attempt < 2 * runs && region.size() < static_cast<std::size_t>(runs);
         ++attempt) {
        if (const auto ms = session.tryGrab(sizes, "region")) {
            region.push_back(*ms);
        }
    }
    // A moved composition: the region check fails, the whole frame is captured and searched.
    std::vector<double> windows;
    bool atMoved = false;
    for (int i = 0; i < runs; ++i) {
        atMoved = !atMoved;
        viewer.moveComposition(atMoved ? moved : composition);
        windows.push_back(session.grab(sizes, "windows"));
    }
    const Json warm =
        session.ask({{"id", "warm"}, {"op", "warm"}, {"pid", viewer.pid()}, {"seconds", 60}});
    if (!warm.value("ok", false)) {
        std::fprintf(stderr, "warm failed: %s\n", warm.dump().c_str());
        std::exit(1);
    }
    // Until the stream's first frame arrives, grabs come from the window server.
    std::vector<double> stream;
    for (int attempt = 0; attempt < 50 && stream.size() < static_cast<std::size_t>(runs);
         ++attempt) {
        atMoved = !atMoved;
        viewer.moveComposition(atMoved ? moved : composition);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));  // the stream's next frame
        if (const auto ms = session.tryGrab(sizes, "stream")) {
            stream.push_back(*ms);
        }
    }
    if (stream.empty()) {
        std::fprintf(stderr, "no grab came from the stream\n");
        std::exit(1);
    }
    const long peak = peakKilobytes(session.helperPid());

    // The peer: one process that captures the screen, crops, scales and writes a JPEG.
    const std::string command =
        "DISPLAY=" + desktop.display() + " import -window root -crop " +
        std::to_string(composition.width) + "x" + std::to_string(composition.height) + "+" +
        std::to_string(composition.x) + "+" + std::to_string(composition.y) +
        " -resize 1600x1600 -quality 90 /tmp/kelm-bench-import.jpg";
    std::vector<double> peer;
    const int peerRuns = kind == kelm::x11test::DesktopKind::bare ? std::min(runs, 10) : 0;
    for (int i = 0; i < peerRuns; ++i) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "import failed\n");
            break;
        }
        peer.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::remove("/tmp/kelm-bench-import.jpg");

    const double frameMB = width * height * 4.0 / (1 << 20);
    std::printf("%s, screen %dx%d, composition %dx%d, maxEdge 1600, quality 0.9, %d runs a path\n",
                kelm::x11test::desktopName(kind), width, height, composition.width,
                composition.height, runs);
    for (const auto& [name, values] : {std::pair{"region", region}, std::pair{"windows", windows},
                                       std::pair{"stream", stream}}) {
        const Figures f = summarise(values);
        std::printf("  %-8s median %7.1f ms   p95 %7.1f ms   (helper's stages:%s)\n", name,
                    f.median, f.p95, session.stageMedians(name).c_str());
    }
    if (!peer.empty()) {
        const Figures f = summarise(peer);
        std::printf(
            "  %-8s median %7.1f ms   p95 %7.1f ms   (import -window root -crop -resize, "
            "one process a grab)\n",
            "import", f.median, f.p95);
    }
    std::printf("  helper peak memory %.1f MB = %.2f x the frame's %.1f MB\n\n", peak / 1024.0,
                peak / 1024.0 / frameMB, frameMB);
}

}  // namespace

int main(int argc, char** argv) try {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 40;
    for (const auto kind : {kelm::x11test::DesktopKind::bare, kelm::x11test::DesktopKind::weston}) {
        benchScreen(kind, 2560, 1440, {200, 120, 1920, 1080}, runs);
    }
    for (const auto kind : {kelm::x11test::DesktopKind::bare, kelm::x11test::DesktopKind::weston}) {
        benchScreen(kind, 5120, 2880, {400, 240, 3840, 2160}, runs);
    }
} catch (const std::exception& error) {
    std::fprintf(stderr, "bench: %s\n", error.what());
    return 1;
}
