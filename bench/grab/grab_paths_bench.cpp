// Drives kelm-viewer-grab over its protocol, as its parent does, against the sample viewer
// showing a photo-like composition (grain, mottled detail, hard edges), on a private Xvfb and
// then under weston's Xwayland (32-bit frames, rootless), and prints for each screen size and
// desktop, from one run:
//   - the round trip as the parent sees it, from writing the request to holding the parsed
//     reply (simdjson, a parser as fast as the parent's own), for the region path (right
//     after the first grab, and once the helper has settled), the windows path (right after the
//     composition moved, and once the server has drawn the move), the stream path, with the
//     helper's own stages as it reports them;
//   - a plain XCB client's round trip right after a move: the server's own share of a grab
//     asked then;
//   - the first grab of a freshly started helper, asked at once and asked once it has settled;
//   - the peers doing the same grab, crop, scale and JPEG as one process each: ImageMagick's
//     `import` and a one-frame `ffmpeg -f x11grab` (on Xvfb only: Xwayland's root holds no
//     picture for them to grab);
//   - the CPU each grab costs the helper and the X server, beside each path's round trip;
//   - each stage of a settled region grab beside its peer doing that stage alone on the same
//     data: the server's copy of the composition's region into a plain client's shared memory
//     (capture), TurboJPEG encoding the helper's own scaled image decoded from its reply
//     (encode), and a line of the reply's length written through a pipe and read whole (the
//     reply's way to the parent: round trip less the helper's total);
//   - the helper's peak memory;
//   - on Xvfb, with the host showing 300 windows, 50 grabs written at once (the region path,
//     and after a move the whole-frame path) beside 50 times the median of one such grab.
// benchDisplay measures on any running X server, so the same figures under another server
// are one more call. Where the native Wayland backend is built, a headless KDE Plasma desktop
// follows: a native Wayland host and the sample viewer under the same desktop's Xwayland,
// grabbed by one helper, one-shot (a window stream's frame, the stream kept a short while for
// the next grab, and after "stop", which makes each grab open its stream anew; against the X11
// backend's windows path) and from a warm stream, and the viewer's first grab by a fresh helper
// (with both backends, and with the X11 one alone); then a headless GNOME through its
// ScreenCast portal, the same two rows, and KDE's ScreenCast portal for a helper KWin does not
// grant its own interfaces.
// Usage: bench-grab-paths [runs-per-path [helper | wayland | gnome | x11 [helper]]]: `helper`
// measures another build of the helper (an older one, say) with the same bench; `wayland` the
// native Wayland desktops' rows alone (`gnome` GNOME's alone), and with a helper after it that
// older build's rows beside each of ours, its grabs alternating with ours one by one so that
// both see the same load; `x11` the X server rows alone, of the helper named after it (an
// older helper may lack what a newer desktop row asks of it).
#include <fcntl.h>
#include <malloc.h>
#include <simdjson.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base64_decode.h"
#include "child_process.h"
#include "cpu_time.h"
#include "desktop.h"
#include "jpeg_decode.h"
#include "sample_viewer.h"
#include "xcb_peer.h"
#ifdef KELM_BENCH_WAYLAND
#include "kde_desktop.h"
#include "wayland_host.h"
#endif
#ifdef KELM_BENCH_KDE_PORTAL
#include "kde_picker.h"
#endif
#ifdef KELM_BENCH_GNOME
#include "gnome_desktop.h"
#endif

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using kelm::x11test::Area;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double median = 0;
    double p95 = 0;
};

Figures summarise(std::vector<double> ms) {
    if (ms.empty()) {
        return {};
    }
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

// What the parent keeps of a grab reply.
struct Reply {
    bool ok = false;
    std::string source;
    std::size_t dataLength = 0;
    std::map<std::string, double> ms;
    std::string text;  // the line without its data, for messages
    std::string data;  // the Base64 JPEG, kept only when asked for
    // CPU milliseconds the grab cost, from writing the request to reading the reply.
    double helperCpu = 0;
    double serverCpu = 0;
};

// The parent's side: the whole reply parsed, as its own JSON reader would.
Reply parseReply(const std::string& line, bool keepData = false) {
    static thread_local simdjson::dom::parser parser;
    Reply reply;
    simdjson::dom::element root;
    if (parser.parse(line).get(root) != simdjson::SUCCESS) {
        reply.text = line.substr(0, 300);
        return reply;
    }
    reply.ok = root["ok"].get_bool().value_unsafe();
    std::string_view source;
    if (root["source"].get(source) == simdjson::SUCCESS) {
        reply.source = source;
    }
    std::string_view data;
    if (root["data"].get(data) == simdjson::SUCCESS) {
        reply.dataLength = data.size();
        if (keepData) {
            reply.data = data;
        }
    }
    simdjson::dom::object ms;
    if (root["ms"].get(ms) == simdjson::SUCCESS) {
        for (const auto field : ms) {
            reply.ms[std::string(field.key)] = field.value.get_double().value_unsafe();
        }
    }
    if (!reply.ok) {
        reply.text = line.substr(0, 300);
    }
    return reply;
}

Json grabRequest(int id, int pid, const Area& composition) {
    return {{"id", id},        {"op", "grab"},
            {"pid", pid},      {"sizes", {{composition.width, composition.height}}},
            {"maxEdge", 1600}, {"quality", 0.9}};
}

// The helper measured: ours, or the one named on the command line.
std::string helperProgram = KELM_VIEWER_GRAB;
// Measured beside ours on the native Wayland desktops; none when empty.
std::string olderHelperProgram;

kelm::test::ChildProcess::Options helperOptions(std::vector<std::string> environment) {
    kelm::test::ChildProcess::Options options;
    options.environment = std::move(environment);
    options.spawned = true;
    return options;
}

// One helper process and the grabs it has answered.
class Helper {
  public:
    // Spawned as a parent spawns it: a forked bench would pay copy-on-write faults of its own
    // on every reply buffer it touches after each start, which only the first grabs would see.
    explicit Helper(const std::string& display)
        : process_(helperProgram, helperOptions({"DISPLAY=" + display})),
          server_(kelm::bench::XcbPeer(display).serverPid()) {}
    // No X server of its own to count: its grabs show no server CPU.
    explicit Helper(const std::vector<std::string>& environment,
                    const std::string& program = helperProgram)
        : process_(program, helperOptions(environment)) {}

    // One grab's round trip in milliseconds and its reply.
    std::pair<double, Reply> grab(int pid, const Area& composition, bool keepData = false) {
        const std::string request = grabRequest(++id_, pid, composition).dump() + "\n";
        const double helperBefore = kelm::bench::processCpuMilliseconds(process_.pid());
        const double serverBefore = kelm::bench::processCpuMilliseconds(server_);
        const auto start = Clock::now();
        process_.write(request);
        const auto line = process_.readLine(std::chrono::seconds(30));
        const double ms = millisecondsSince(start);
        Reply reply = line ? parseReply(*line, keepData) : Reply{};
        reply.helperCpu = kelm::bench::processCpuMilliseconds(process_.pid()) - helperBefore;
        reply.serverCpu =
            server_ < 0 ? -1.0 : kelm::bench::processCpuMilliseconds(server_) - serverBefore;
        return {ms, std::move(reply)};
    }

    // Grabs written in one go; milliseconds until the last reply is read, and the replies.
    std::pair<double, std::vector<Reply>> grabsAtOnce(int count, int pid, const Area& composition) {
        std::string requests;
        for (int i = 0; i < count; ++i) {
            requests += grabRequest(++id_, pid, composition).dump() + "\n";
        }
        const auto start = Clock::now();
        process_.write(requests);
        std::vector<Reply> replies;
        for (int i = 0; i < count; ++i) {
            const auto line = process_.readLine(std::chrono::minutes(5));
            replies.push_back(line ? parseReply(*line) : Reply{});
        }
        return {millisecondsSince(start), std::move(replies)};
    }

    Json ask(const Json& request) {
        send(request);
        return receive();
    }
    // A request whose answer waits for something else first (a person at a picker).
    void send(const Json& request) { process_.write(request.dump() + "\n"); }
    Json receive() {
        const auto line = process_.readLine(std::chrono::seconds(30));
        return line ? Json::parse(*line) : Json();
    }

    pid_t pid() const { return process_.pid(); }

  private:
    kelm::test::ChildProcess process_;
    pid_t server_ = -1;  // none, or not on this machine's local socket: no server CPU then
    int id_ = 0;
};

[[noreturn]] void fail(const std::string& what, const Reply& reply) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), reply.text.c_str());
    std::exit(1);
}

// Round trips of one path with the helper's stages.
struct PathFigures {
    std::vector<double> roundTrips;
    std::map<std::string, std::vector<double>> stages;
    std::vector<double> helperCpu;
    std::vector<double> serverCpu;
    std::size_t dataLength = 0;

    void add(double ms, const Reply& reply) {
        roundTrips.push_back(ms);
        helperCpu.push_back(reply.helperCpu);
        serverCpu.push_back(reply.serverCpu);
        for (const auto& [stage, value] : reply.ms) {
            stages[stage].push_back(value);
        }
        dataLength = reply.dataLength;
    }

    void print(const char* name) const {
        const Figures f = summarise(roundTrips);
        std::printf("  %-30s median %7.1f ms  p95 %7.1f ms", name, f.median, f.p95);
        if (!stages.empty()) {
            std::printf("   helper:");
            for (const char* stage : {"capture", "find", "encode", "total"}) {
                const auto found = stages.find(stage);
                std::printf(" %s %.1f", stage,
                            found == stages.end() ? 0.0 : summarise(found->second).median);
            }
            std::printf("   cpu ms/grab: helper %.1f", summarise(helperCpu).median);
            if (const double server = summarise(serverCpu).median; server >= 0) {
                std::printf(", X server %.1f", server);
            }
        }
        std::printf("\n");
    }

    double stage(const char* name) const {
        const auto found = stages.find(name);
        return found == stages.end() ? 0.0 : summarise(found->second).median;
    }
};

// TurboJPEG alone, as the helper calls it (quality 90, 4:2:0, from 32-bit pixels), on the scaled
// image the helper sent: its reply's JPEG decoded.
std::optional<Figures> turboJpegAlone(const std::string& base64, int runs) {
    const auto decoded = kelm::test::decodeJpeg(kelm::test::fromBase64(base64));
    if (!decoded) {
        return std::nullopt;
    }
    const std::size_t pixels = static_cast<std::size_t>(decoded->width) * decoded->height;
    std::vector<unsigned char> bgrx(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        bgrx[i * 4] = decoded->rgb[i * 3 + 2];
        bgrx[i * 4 + 1] = decoded->rgb[i * 3 + 1];
        bgrx[i * 4 + 2] = decoded->rgb[i * 3];
    }
    tjhandle handle = tjInitCompress();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        const auto start = Clock::now();
        const int failed = tjCompress2(handle, bgrx.data(), decoded->width, decoded->width * 4,
                                       decoded->height, TJPF_BGRX, &jpeg, &size, TJSAMP_420, 90, 0);
        ms.push_back(millisecondsSince(start));
        tjFree(jpeg);
        if (failed != 0) {
            tjDestroy(handle);
            return std::nullopt;
        }
    }
    tjDestroy(handle);
    return summarise(ms);
}

// A line of `bytes` through a pipe as large as the helper makes its own (a whole reply in one
// write), from the write's start until a reader holds the line whole, reading as the parent does.
Figures pipeWriteAlone(std::size_t bytes, int runs) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return {};
    }
#ifdef F_SETPIPE_SZ
    ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
#endif
    std::string line(std::max<std::size_t>(bytes, 1), 'A');
    line.back() = '\n';
    std::atomic<int> linesRead{0};
    std::thread reader([&] {
        std::string held;
        std::vector<char> chunk(1 << 16);
        for (int done = 0; done < runs;) {
            const ssize_t n = ::read(ends[0], chunk.data(), chunk.size());
            if (n <= 0) {
                return;
            }
            const std::size_t from = held.size();
            held.append(chunk.data(), static_cast<std::size_t>(n));
            if (held.find('\n', from) != std::string::npos) {
                held.clear();
                linesRead.store(++done, std::memory_order_release);
            }
        }
    });
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        for (std::size_t written = 0; written < line.size();) {
            const ssize_t n = ::write(ends[1], line.data() + written, line.size() - written);
            if (n <= 0) {
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        while (linesRead.load(std::memory_order_acquire) <= i) {
            std::this_thread::yield();
        }
        ms.push_back(millisecondsSince(start));
    }
    reader.join();
    ::close(ends[0]);
    ::close(ends[1]);
    return summarise(ms);
}

// The server's copy of the composition's region into a plain client's shared memory, with the
// CPU it costs the server; nothing when the copy fails.
std::optional<std::pair<Figures, double>> regionCopyAlone(const std::string& display,
                                                          const kelm::x11test::SampleViewer& viewer,
                                                          const Area& composition, int runs) {
    kelm::bench::XcbPeer peer(display);
    std::vector<double> ms;
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        const double before = kelm::bench::processCpuMilliseconds(peer.serverPid());
        const auto start = Clock::now();
        if (!peer.readWindow(viewer.mainWindow(), composition.x, composition.y, composition.width,
                             composition.height)) {
            return std::nullopt;
        }
        ms.push_back(millisecondsSince(start));
        cpu.push_back(kelm::bench::processCpuMilliseconds(peer.serverPid()) - before);
    }
    return std::make_pair(summarise(ms), summarise(cpu).median);
}

void printStagePeers(const std::string& display, const kelm::x11test::SampleViewer& viewer,
                     const Area& composition, const PathFigures& region, const Reply& sample,
                     int runs) {
    const auto ratio = [](double ours, double theirs) { return theirs > 0 ? ours / theirs : 0.0; };
    std::printf("  stages of a settled region grab beside their peers alone (medians):\n");
    if (const auto copy = regionCopyAlone(display, viewer, composition, runs)) {
        const double capture = region.stage("capture");
        std::printf(
            "    capture %6.2f ms   server's region copy alone %6.2f ms (X server cpu "
            "%.2f ms) = %.2f x\n",
            capture, copy->first.median, copy->second, ratio(capture, copy->first.median));
    } else {
        std::printf("    capture: the server's region copy failed\n");
    }
    if (const auto turbo = turboJpegAlone(sample.data, runs)) {
        const double encode = region.stage("encode");
        std::printf(
            "    encode  %6.2f ms   TurboJPEG alone, one core, on the scaled image %6.2f ms = %.2f "
            "x\n",
            encode, turbo->median, ratio(encode, turbo->median));
    } else {
        std::printf("    encode: the reply's JPEG did not decode\n");
    }
    const double reply = summarise(region.roundTrips).median - region.stage("total");
    const Figures pipe = pipeWriteAlone(region.dataLength + 200, runs);
    std::printf(
        "    reply   %6.2f ms   pipe write of its length alone %6.2f ms = %.2f x "
        "(round trip less the helper's total)\n",
        reply, pipe.median, ratio(reply, pipe.median));
}

// One process per grab, as a peer does it; nothing when the peer is missing or fails.
std::optional<PathFigures> peer(const std::string& command, int runs) {
    PathFigures figures;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
            return std::nullopt;
        }
        figures.roundTrips.push_back(millisecondsSince(start));
    }
    return figures;
}

// A helper makes part of what its grabs reuse a moment after its first image rather than
// before it (a quarter second later, and then up to a few hundred milliseconds on a 5K
// screen); grabs that follow the first at once come before that.
constexpr double kSettledSeconds = 1.5;

struct Screen {
    int width;
    int height;
    Area composition;
};

// Grabs that overlap: `kBurst` written at once while the host shows `kHostWindows` windows,
// beside kBurst times the median of one such grab asked alone, on the region path and, after
// the composition moved, on the whole-frame path. The windows stay open: run it last.
constexpr int kBurst = 50;
constexpr int kHostWindows = 300;

void benchBurst(Helper& helper, kelm::x11test::SampleViewer& viewer, const Area& composition,
                int runs) {
    const int pid = viewer.pid();
    // Small windows of the host below and right of its composition.
    const int left = composition.x + composition.width + 10;
    const int top = composition.y + composition.height + 10;
    for (int i = 0; i < kHostWindows - 1; ++i) {
        viewer.openSmall({left + (i % 40) * 9, top + (i / 40) * 9, 8, 8});
    }
    const Area moved{composition.x + 8, composition.y + 4, composition.width, composition.height};
    bool atMoved = false;
    const auto check = [](const Reply& reply, const char* what) {
        if (!reply.ok) {
            fail(what, reply);
        }
    };
    for (const bool searched : {false, true}) {
        std::vector<double> alone;
        for (int i = 0; i < runs; ++i) {
            if (searched) {
                atMoved = !atMoved;
                viewer.moveComposition(atMoved ? moved : composition);
            }
            const auto [ms, reply] = helper.grab(pid, composition);
            check(reply, "grab alone");
            alone.push_back(ms);
        }
        std::vector<double> together;
        for (int i = 0; i < std::max(3, runs / 8); ++i) {
            if (searched) {
                atMoved = !atMoved;
                viewer.moveComposition(atMoved ? moved : composition);
            }
            const auto [ms, replies] = helper.grabsAtOnce(kBurst, pid, composition);
            for (const Reply& reply : replies) {
                check(reply, "grab of a burst");
            }
            together.push_back(ms);
        }
        const double one = summarise(alone).median;
        const double burst = summarise(together).median;
        std::printf("  %-30s median %7.1f ms  beside %d x one grab %7.1f ms = %.2f x\n",
                    searched ? "50 at once, after a move" : "50 at once, region", burst, kBurst,
                    kBurst * one, burst / (kBurst * one));
    }
}

struct FirstGrabs {
    PathFigures atOnce;
    PathFigures settled;
};

// The first grab (by the windows path) of fresh helpers, each started with `helperArguments`:
// asked at once, and asked once the helper has settled. A median of one sample in three would
// swing with each start's scheduling on a busy machine; half the runs of a path keep the whole
// bench within a few seconds more.
template <class... HelperArguments>
FirstGrabs firstGrabs(int pid, const Area& composition, int runs,
                      const HelperArguments&... helperArguments) {
    const int freshRuns = std::max(5, runs / 2);
    FirstGrabs first;
    for (int i = 0; i < freshRuns; ++i) {
        for (PathFigures* figures : {&first.atOnce, &first.settled}) {
            Helper fresh(helperArguments...);
            if (figures == &first.settled) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            const auto [ms, reply] = fresh.grab(pid, composition);
            if (!reply.ok || reply.source != "windows") {
                fail("first grab", reply);
            }
            figures->add(ms, reply);
        }
    }
    return first;
}

// Every figure on one X server that is already running at `display`; `peers` when its root
// holds a picture.
void benchDisplay(const std::string& server, const std::string& display, const Screen& screen,
                  int runs, bool peers) {
    const Area& composition = screen.composition;
    kelm::x11test::SampleViewer viewer(display, {0, 0, screen.width - 40, screen.height - 40},
                                       composition, false, {"--pattern", "photo"});
    const int pid = viewer.pid();
    // weston places an X window once more at its next frame: that frame is drawn first.
    viewer.command("touch");
    // weston animates its start (a fade of the whole output) for about a second, each frame a
    // repaint of the screen: a first grab asked meanwhile would share the machine with it.
    if (!kelm::bench::waitUntilIdle(kelm::bench::XcbPeer(display).desktopPids(),
                                    std::chrono::seconds(10))) {
        std::fprintf(stderr, "the desktop did not come to rest: figures taken anyway\n");
    }

    const auto [firstAtOnce, firstSettled] = firstGrabs(pid, composition, runs, display);

    Helper helper(display);
    if (const auto [ms, reply] = helper.grab(pid, composition); !reply.ok) {
        fail("first grab", reply);
    }
    Reply sample;  // a settled region grab's reply with its image
    const auto regionGrabs = [&] {
        PathFigures figures;
        // Should the manager still move the window, a grab searches anew and the next checks
        // again.
        for (int attempt = 0; attempt < 2 * runs && figures.roundTrips.size() < std::size_t(runs);
             ++attempt) {
            auto [ms, reply] = helper.grab(pid, composition, sample.data.empty());
            if (!reply.ok) {
                fail("region grab", reply);
            }
            if (reply.source == "region") {
                figures.add(ms, reply);
                if (!reply.data.empty()) {
                    sample = std::move(reply);
                }
            }
        }
        return figures;
    };
    // Right after the first grab, and once the helper has made what it leaves to later (see
    // kSettledSeconds).
    const PathFigures region = regionGrabs();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettledSeconds));
    sample = Reply{};
    const PathFigures regionSettled = regionGrabs();
    // A moved composition: the region check fails, the whole frame is captured and searched.
    const Area moved{composition.x + 8, composition.y + 4, composition.width, composition.height};
    bool atMoved = false;
    // The viewer answers a move before the server has drawn its window again, so a grab asked at
    // once waits for the server's redraw (which Xwayland follows with handing the window to its
    // compositor). The same grabs once the server is done, and a plain client's round trip right
    // after a move, tell the server's share from ours.
    const auto windowsGrabs = [&](std::chrono::milliseconds pause) {
        PathFigures figures;
        for (int i = 0; i < runs; ++i) {
            atMoved = !atMoved;
            viewer.moveComposition(atMoved ? moved : composition);
            std::this_thread::sleep_for(pause);
            const auto [ms, reply] = helper.grab(pid, composition);
            if (!reply.ok || reply.source != "windows") {
                fail("windows grab", reply);
            }
            figures.add(ms, reply);
        }
        return figures;
    };
    const PathFigures windows = windowsGrabs(std::chrono::milliseconds(0));
    // weston repaints at its next frame and only then hands Xwayland its buffers back: 25 ms
    // after a move Xwayland was at times still at it on a 2560 x 1440 screen.
    const PathFigures windowsAtRest = windowsGrabs(std::chrono::milliseconds(100));
    PathFigures redrawWait;
    kelm::bench::XcbPeer plainClient(display);
    for (int i = 0; i < runs; ++i) {
        atMoved = !atMoved;
        viewer.moveComposition(atMoved ? moved : composition);
        const auto start = Clock::now();
        plainClient.roundTrip();
        redrawWait.roundTrips.push_back(millisecondsSince(start));
    }
    const Json warm = helper.ask({{"id", "warm"}, {"op", "warm"}, {"pid", pid}, {"seconds", 60}});
    if (!warm.value("ok", false)) {
        std::fprintf(stderr, "warm failed: %s\n", warm.dump().c_str());
        std::exit(1);
    }
    // Until the stream's first frame arrives, grabs come from the window server.
    PathFigures stream;
    for (int attempt = 0; attempt < runs + 50 && stream.roundTrips.size() < std::size_t(runs);
         ++attempt) {
        atMoved = !atMoved;
        viewer.moveComposition(atMoved ? moved : composition);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));  // the stream's next frame
        const auto [ms, reply] = helper.grab(pid, composition);
        if (!reply.ok) {
            fail("stream grab", reply);
        }
        if (reply.source == "stream") {
            stream.add(ms, reply);
        }
    }
    if (stream.roundTrips.empty()) {
        std::fprintf(stderr, "no grab came from the stream\n");
        std::exit(1);
    }
    viewer.moveComposition(composition);
    const long peak = peakKilobytes(helper.pid());

    const std::string crop = std::to_string(composition.width) + "x" +
                             std::to_string(composition.height) + "+" +
                             std::to_string(composition.x) + "+" + std::to_string(composition.y);
    const std::string out = "/tmp/kelm-bench-peer-" + std::to_string(::getpid()) + ".jpg";
    const int peerRuns = peers ? std::min(runs, 10) : 0;
    const auto import = peer("DISPLAY=" + display + " import -window root -crop " + crop +
                                 " -resize 1600x1600 -quality 90 " + out,
                             peerRuns);
    const auto ffmpeg = peer(
        "ffmpeg -nostdin -v error -y -f x11grab -video_size " + std::to_string(composition.width) +
            "x" + std::to_string(composition.height) + " -i " + display + "+" +
            std::to_string(composition.x) + "," + std::to_string(composition.y) +
            " -frames:v 1 -vf scale=1600:-2 -q:v 3 -update 1 " + out,
        peerRuns);
    std::remove(out.c_str());

    const double frameMB = screen.width * screen.height * 4.0 / (1 << 20);
    std::printf(
        "%s %dx%d, photo-like composition %dx%d, maxEdge 1600, quality 0.9, %d runs a path, "
        "reply data %.0f KB of Base64\n",
        server.c_str(), screen.width, screen.height, composition.width, composition.height, runs,
        static_cast<double>(region.dataLength) / 1024.0);
    std::printf("  round trip as the parent sees it (request written to reply parsed):\n");
    region.print("region");
    regionSettled.print("region, settled");
    windows.print("windows");
    windowsAtRest.print("windows, 0.1 s after the move");
    stream.print("stream");
    firstAtOnce.print("first grab, asked at start");
    firstSettled.print("first grab, asked after 0.3 s");
    redrawWait.print("peer: round trip after a move");
    if (peers && import) {
        import->print("peer: import, one process");
    } else if (peers) {
        std::printf("  peer: import failed or is missing\n");
    }
    if (peers && ffmpeg) {
        ffmpeg->print("peer: ffmpeg x11grab, 1 frame");
    } else if (peers) {
        std::printf("  peer: ffmpeg -f x11grab failed or is missing\n");
    }
    printStagePeers(display, viewer, composition, regionSettled, sample, runs);
    std::printf("  helper peak memory %.1f MB = %.2f x the frame's %.1f MB\n", peak / 1024.0,
                peak / 1024.0 / frameMB, frameMB);
    // weston places each new window where it likes, over the composition too: Xvfb only.
    if (peers) {
        std::printf("  grabs at once, the host showing %d windows:\n", kHostWindows);
        benchBurst(helper, viewer, composition, runs);
    }
    std::printf("\n");
}

void benchDesktop(kelm::x11test::DesktopKind kind, const Screen& screen, int runs) {
    kelm::x11test::Desktop desktop(kind, {screen.width, screen.height, 24, {}});
    benchDisplay(kelm::x11test::desktopName(kind), desktop.display(), screen, runs,
                 kind == kelm::x11test::DesktopKind::bare);
}

#ifdef KELM_BENCH_WAYLAND
// Grabs of `pid` by each helper (ours, then the older build where one is measured), one-shot
// ones with no stream running (each after a change of the composition, whose source must be
// `oneShot`; the helpers take turns after each change), then from a warm stream, one helper's
// stream after the other's.
void benchHost(const std::vector<Helper*>& helpers, const char* name, int pid,
               const Area& composition, const std::function<void(const Area&)>& move,
               const char* oneShot, int runs) {
    const Area moved{composition.x + 8, composition.y + 4, composition.width, composition.height};
    bool atMoved = false;
    // A desktop that renders in software on a busy machine may take a one-shot grab past its
    // time limit now and then: such grabs are counted, not timed.
    std::vector<int> timedOut(helpers.size(), 0);
    const auto grabs = [&](const std::vector<Helper*>& takers, const char* source,
                           std::chrono::milliseconds pause, bool stopFirst = false) {
        std::vector<PathFigures> figures(takers.size());
        const auto done = [&] {
            return std::all_of(figures.begin(), figures.end(), [&](const PathFigures& f) {
                return f.roundTrips.size() >= std::size_t(runs);
            });
        };
        for (int attempt = 0; attempt < runs + 50 && !done(); ++attempt) {
            // One change a round: each helper's grab comes after a change since its last.
            atMoved = !atMoved;
            move(atMoved ? moved : composition);
            for (std::size_t i = 0; i < takers.size(); ++i) {
                if (stopFirst) {
                    takers[i]->ask({{"id", "stop"}, {"op", "stop"}});
                }
                std::this_thread::sleep_for(pause);
                const auto [ms, reply] = takers[i]->grab(pid, composition);
                if (!reply.ok && reply.text.find("\"timeout\"") != std::string::npos) {
                    ++timedOut[i];
                    continue;
                }
                if (!reply.ok) {
                    fail(std::string(name) + " grab", reply);
                }
                if (reply.source == source) {
                    figures[i].add(ms, reply);
                }
            }
        }
        return figures;
    };
    const std::vector<PathFigures> once = grabs(helpers, oneShot, std::chrono::milliseconds(100));
    // "stop" lets go of whatever a helper keeps between one-shot grabs: each grab starts anew.
    const std::vector<PathFigures> anew =
        grabs(helpers, oneShot, std::chrono::milliseconds(100), true);
    std::vector<PathFigures> streams;
    for (Helper* helper : helpers) {
        const Json warm =
            helper->ask({{"id", "warm"}, {"op", "warm"}, {"pid", pid}, {"seconds", 60}});
        if (!warm.value("ok", false)) {
            std::fprintf(stderr, "warm failed: %s\n", warm.dump().c_str());
            std::exit(1);
        }
        streams.push_back(grabs({helper}, "stream", std::chrono::milliseconds(100)).front());
        helper->ask({{"id", "stop"}, {"op", "stop"}});
    }
    for (std::size_t i = 0; i < helpers.size(); ++i) {
        const std::string build =
            helpers.size() > 1 ? (i == 0 ? ", this build" : ", older build") : std::string();
        std::printf("  %s%s%s\n", name, build.c_str(),
                    timedOut[i] > 0
                        ? (" (" + std::to_string(timedOut[i]) + " grabs timed out)").c_str()
                        : "");
        once[i].print((std::string("one-shot (") + oneShot + ")").c_str());
        anew[i].print((std::string("one-shot after stop (") + oneShot + ")").c_str());
        streams[i].print("stream");
    }
}

// Ours, and the older build beside it where one is measured, in the same environment.
struct HelperPair {
    explicit HelperPair(const std::vector<std::string>& environment) : ours(environment) {
        if (!olderHelperProgram.empty()) {
            older.emplace(environment, olderHelperProgram);
        }
    }
    std::vector<Helper*> all() {
        std::vector<Helper*> helpers{&ours};
        if (older) {
            helpers.push_back(&*older);
        }
        return helpers;
    }

    Helper ours;
    std::optional<Helper> older;
};

void benchNativeWayland(int runs) {
    // KWin grants its window interfaces to the programs named: ours, and the older build.
    std::vector<std::string> granted{helperProgram};
    if (!olderHelperProgram.empty()) {
        granted.push_back(olderHelperProgram);
    }
    kelm::waylandtest::KdeDesktop desktop({1920, 1080, granted});
    const Area composition{160, 100, 1280, 720};
    kelm::waylandtest::WaylandHost::Options hostOptions;
    hostOptions.width = 1600;
    hostOptions.height = 920;
    hostOptions.composition = composition;
    hostOptions.photo = true;
    kelm::waylandtest::WaylandHost host(desktop.environment(), hostOptions);
    kelm::x11test::SampleViewer viewer(desktop.xDisplay(), {0, 0, 1600, 920}, composition, false,
                                       {"--pattern", "photo"});
    viewer.command("touch");
    HelperPair helpers(desktop.environment());
    std::printf(
        "KDE Plasma (kwin_wayland virtual 1920x1080), photo-like composition %dx%d in a "
        "1600x920 window, maxEdge 1600, quality 0.9, %d runs a path\n",
        composition.width, composition.height, runs);
    std::printf("  round trip as the parent sees it (request written to reply parsed):\n");
    benchHost(
        helpers.all(), "native Wayland host (window stream)", host.pid(), composition,
        [&](const Area& at) { host.moveComposition(at); }, "screenshot", runs);
    benchHost(
        helpers.all(), "X11 sample viewer under the same desktop's Xwayland", viewer.pid(),
        composition, [&](const Area& at) { viewer.moveComposition(at); }, "windows", runs);
    // The same viewer by a helper that sees no Wayland compositor: the X11 backend alone, what
    // the choice per process costs an X11 application.
    std::vector<std::string> x11Only = desktop.environment();
    x11Only.push_back("WAYLAND_DISPLAY=");
    Helper x11Helper(x11Only);
    benchHost(
        {&x11Helper}, "the same viewer, helper without WAYLAND_DISPLAY (X11 backend alone)",
        viewer.pid(), composition, [&](const Area& at) { viewer.moveComposition(at); }, "windows",
        runs);
    // A fresh helper's first grab of the viewer, with the Wayland backend beside the X11 one and
    // without it: what an X11 application's first grab waits for of the other backend.
    std::printf("  X11 sample viewer, the first grab of a fresh helper:\n");
    const auto printFirst = [&](const char* name, const FirstGrabs& first) {
        first.atOnce.print((std::string(name) + ", asked at start").c_str());
        first.settled.print((std::string(name) + ", asked after 0.3 s").c_str());
    };
    printFirst("this build",
               firstGrabs(viewer.pid(), composition, runs, desktop.environment(), helperProgram));
    if (!olderHelperProgram.empty()) {
        printFirst("older build", firstGrabs(viewer.pid(), composition, runs, desktop.environment(),
                                             olderHelperProgram));
    }
    printFirst("X11 backend alone",
               firstGrabs(viewer.pid(), composition, runs, x11Only, helperProgram));
    std::printf("\n");
}
#endif

#ifdef KELM_BENCH_KDE_PORTAL
// The same KDE desktop for a helper KWin does not grant its own interfaces: KDE's ScreenCast
// portal, its picker answered once through KDE's fake input, then grabs restore the grant.
void benchKdePortal(int runs) {
    kelm::waylandtest::KdeDesktop::Options options;
    options.inputPrograms = {std::filesystem::canonical("/proc/self/exe").string()};
    options.portal = true;
    kelm::waylandtest::KdeDesktop desktop(options);
    kelm::waylandtest::KdePicker picker(desktop.runtimeDir(), desktop.waylandDisplay());
    const Area composition{160, 100, 960, 540};
    kelm::waylandtest::WaylandHost::Options hostOptions;
    hostOptions.width = 1200;
    hostOptions.height = 700;
    hostOptions.composition = composition;
    hostOptions.photo = true;
    kelm::waylandtest::WaylandHost host(desktop.environment(), hostOptions);
    HelperPair helpers(desktop.environment());
    helpers.ours.send({{"id", "request"}, {"op", "request"}});
    if (!picker.answer(kelm::waylandtest::KdePicker::Answer::share) ||
        !helpers.ours.receive().value("permission", false)) {
        std::fprintf(stderr, "the portal's picker did not grant the window\n");
        std::exit(1);
    }
    std::printf(
        "KDE Plasma 5.27 (kwin_wayland virtual 1280x720, ScreenCast portal with a stored grant, "
        "helper not granted KWin's own interfaces), photo-like composition %dx%d in a 1200x700 "
        "window, %d runs a path\n",
        composition.width, composition.height, runs);
    benchHost(
        helpers.all(), "native Wayland host (portal window stream)", host.pid(), composition,
        [&](const Area& at) { host.moveComposition(at); }, "screenshot", runs);
    std::printf("\n");
}
#endif

#ifdef KELM_BENCH_GNOME
// GNOME 43 headless through its ScreenCast portal: the picker answered once, as a person
// would, then grabs restore the stored grant. No Xwayland runs there.
void benchPortal(int runs) {
    kelm::waylandtest::GnomeDesktop desktop;
    const Area composition{160, 100, 960, 540};
    kelm::waylandtest::WaylandHost::Options hostOptions;
    hostOptions.width = 1200;
    hostOptions.height = 700;
    hostOptions.composition = composition;
    hostOptions.photo = true;
    kelm::waylandtest::WaylandHost host(desktop.environment(), hostOptions);
    HelperPair helpers(desktop.environment());
    // The grant is stored where every helper of this desktop finds it.
    helpers.ours.send({{"id", "request"}, {"op", "request"}});
    if (!desktop.answerPicker(kelm::waylandtest::GnomeDesktop::PickerAnswer::share) ||
        !helpers.ours.receive().value("permission", false)) {
        std::fprintf(stderr, "the portal's picker did not grant the window\n");
        std::exit(1);
    }
    std::printf(
        "GNOME 43 (gnome-shell headless, virtual monitor 1280x720, ScreenCast portal with a "
        "stored grant), photo-like composition %dx%d in a 1200x700 window, %d runs a path\n",
        composition.width, composition.height, runs);
    benchHost(
        helpers.all(), "native Wayland host (portal window stream)", host.pid(), composition,
        [&](const Area& at) { host.moveComposition(at); }, "screenshot", runs);
    std::printf("\n");
}
#endif

}  // namespace

int main(int argc, char** argv) try {
    // The parent reads each reply into memory it has used before, as a long-running parent
    // does: left to itself the heap would hand each fresh helper's megabyte-long reply line
    // freshly mapped pages, whose first-touch faults (several milliseconds here) would count
    // against the helper's first grab but never against the grabs of a helper that runs on.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const bool gnomeOnly = argc > 2 && std::string(argv[2]) == "gnome";
    const bool waylandOnly = gnomeOnly || (argc > 2 && std::string(argv[2]) == "wayland");
    const bool x11Only = argc > 2 && std::string(argv[2]) == "x11";
    if (argc > 2 && !waylandOnly && !x11Only) {
        helperProgram = argv[2];
    } else if (x11Only && argc > 3) {
        helperProgram = argv[3];
    }
    if (waylandOnly && argc > 3) {
        olderHelperProgram = argv[3];
    }
    if (!x11Only) {
#ifdef KELM_BENCH_WAYLAND
        if (!gnomeOnly) {
            benchNativeWayland(runs);
        }
#endif
#ifdef KELM_BENCH_KDE_PORTAL
        if (!gnomeOnly) {
            benchKdePortal(runs);
        }
#endif
#ifdef KELM_BENCH_GNOME
        benchPortal(runs);
#endif
    }
    if (waylandOnly) {
        return 0;
    }
    for (const Screen& screen :
         {Screen{2560, 1440, {200, 120, 1920, 1080}}, Screen{5120, 2880, {400, 240, 3840, 2160}}}) {
        for (const auto kind :
             {kelm::x11test::DesktopKind::bare, kelm::x11test::DesktopKind::weston}) {
            benchDesktop(kind, screen, runs);
        }
    }
} catch (const std::exception& error) {
    std::fprintf(stderr, "bench: %s\n", error.what());
    return 1;
}
