// bench-x11-capture: what the X11 backend costs per capture, on screens of 1920 x 1080 and
// 3840 x 2160 with the sample viewer filling each: on a private Xvfb and, beside it from the
// same run, under weston's Xwayland (32-bit frames, rootless) with the ratio of the two, the
// two desktops taking turns repetition by repetition once both are at rest; and what the
// command-line tools of this machine need for one whole-screen grab of the Xvfb (process start
// included; Xwayland's root holds no picture for them to grab). A plain XCB client of each server
// gives the server's own share beside the backend's figures: one shared-memory read of the viewer's
// window (-1 when it failed), how soon the server reports a pixel drawn, and one bare round trip.
// Beside each row, the CPU time one operation took in this process and in the X server (medians):
// which side a gap between the desktops is on, whatever the load of the machine does to the wall
// times.
//
//   bench-x11-capture [repetitions]     (default 30; peers run a third as often)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cpu_time.h"
#include "desktop.h"
#include "platform/x11/x11_platform.h"
#include "sample_viewer.h"
#include "xcb_peer.h"

namespace {

using namespace kelm;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <class Work>
double medianOf(int repetitions, Work work) {
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(milliseconds(Clock::now() - start));
    }
    return median(times);
}

// Starts a program and waits for its end; the wall time of the whole process.
double processRun(const std::string& program, const std::vector<std::string>& arguments) {
    test::ChildProcess::Options options;
    options.arguments = arguments;
    options.pipes = false;
    options.errorPipe = false;
    const auto start = Clock::now();
    test::ChildProcess child(program, options);
    const int status = child.wait(std::chrono::seconds(60));
    const double ms = milliseconds(Clock::now() - start);
    if (status != 0) {
        std::fprintf(stderr, "%s failed\n", program.c_str());
    }
    return ms;
}

// Waits for complete frames of a stream.
class FrameWaiter : public platform::StreamOutput {
  public:
    void streamDidOutputSampleBuffer(platform::Stream&, const platform::SampleBufferRef& sample,
                                     platform::StreamOutputType) override {
        if (sample->attachments && !sample->attachments->empty() &&
            sample->attachments->front().status == 0) {
            std::lock_guard guard(lock_);
            ++complete_;
            arrived_.notify_all();
        }
    }
    int complete() {
        std::lock_guard guard(lock_);
        return complete_;
    }
    bool waitBeyond(int count) {
        std::unique_lock guard(lock_);
        return arrived_.wait_for(guard, std::chrono::seconds(10),
                                 [&] { return complete_ > count; });
    }

  private:
    std::mutex lock_;
    std::condition_variable arrived_;
    int complete_ = 0;
};

// One desktop with the sample viewer filling it, the backend connected to it, and a plain XCB
// client of the same server.
struct Rig {
    Rig(x11test::DesktopKind kind, int width, int height)
        : desktop(kind, {width, height, 24, {}}),
          viewer(desktop.display(), {0, 0, width, height},
                 {width / 6, height / 6, width / 2, height / 2}),
          platform(platform::makeX11Platform(desktop.display())),
          imageOf(platform->windowListImageFunction()),
          peer(desktop.display()),
          server(peer.serverPid()) {
        for (const auto& w :
             platform->onScreenWindowList().value_or(std::vector<platform::WindowInfo>{})) {
            if (w.ownerPID == viewer.pid() && w.windowNumber) {
                ids.push_back(*w.windowNumber);
            }
        }
        platform->getShareableContent(true, true, [&](auto r) {
            content = std::get<platform::ShareableContent>(std::move(r));
        });
        configuration.width = width;
        configuration.height = height;
        imageOf({0, 0, static_cast<double>(width), static_cast<double>(height)}, ids,
                platform::kWindowImageBestResolution);  // first use: connect, attach
    }
    platform::ContentFilter filter() const {
        return {content.displays.at(0), {{viewer.pid(), {}}}, {}};
    }

    x11test::Desktop desktop;
    x11test::SampleViewer viewer;
    std::shared_ptr<platform::Platform> platform;
    platform::WindowListImageFunction imageOf;
    bench::XcbPeer peer;
    pid_t server;
    std::vector<platform::WindowId> ids;
    platform::ShareableContent content;
    platform::StreamConfiguration configuration;
};

// Milliseconds of CPU per operation (medians), on Xvfb [0] and Xwayland [1].
struct CpuTimes {
    double ours[2] = {0, 0};
    double server[2] = {0, 0};
};

// A row's medians on each desktop.
struct Row {
    std::string what;
    double xvfb = 0;
    std::optional<double> xwayland;
    std::optional<CpuTimes> cpu;
};

// The two desktops take turns, one repetition each, so that whatever else the machine does
// weighs on both alike: measured one after the other, their ratio follows the load.
template <class Work>
Row inTurns(const std::string& what, int repetitions, Rig& xvfb, Rig& xwayland, Work work) {
    std::vector<double> times[2];
    std::vector<double> ours[2];
    std::vector<double> server[2];
    for (int i = 0; i < repetitions; ++i) {
        Rig* rigs[2] = {&xvfb, &xwayland};
        for (int k = 0; k < 2; ++k) {
            const double ownBefore = bench::ownCpuMilliseconds();
            const double serverBefore = bench::processCpuMilliseconds(rigs[k]->server);
            if (const auto ms = work(*rigs[k])) {
                times[k].push_back(*ms);
                ours[k].push_back(bench::ownCpuMilliseconds() - ownBefore);
                server[k].push_back(bench::processCpuMilliseconds(rigs[k]->server) - serverBefore);
            }
        }
    }
    CpuTimes cpu;
    for (int k = 0; k < 2; ++k) {
        cpu.ours[k] = median(ours[k]);
        cpu.server[k] = median(server[k]);
    }
    return {what, median(times[0]), median(times[1]), cpu};
}

// The time of one call of `work`.
template <class Work>
auto timed(Work work) {
    return [work](Rig& rig) -> std::optional<double> {
        const auto start = Clock::now();
        work(rig);
        return milliseconds(Clock::now() - start);
    };
}

std::vector<Row> measure(int width, int height, int repetitions) {
    Rig xvfb(x11test::DesktopKind::bare, width, height);
    Rig xwayland(x11test::DesktopKind::weston, width, height);
    // weston animates its start (a fade of the whole output) for about a second, each frame a
    // repaint of the screen: measured meanwhile, both desktops share the machine with it, and
    // a row's figures depend on how far it was.
    std::vector<pid_t> desktops = xvfb.peer.desktopPids();
    for (const pid_t pid : xwayland.peer.desktopPids()) {
        desktops.push_back(pid);
    }
    if (!bench::waitUntilIdle(desktops, std::chrono::seconds(10))) {
        std::fprintf(stderr, "the desktops did not come to rest: figures taken anyway\n");
    }
    std::vector<Row> rows;
    auto row = [&](const std::string& what, auto work, int times = 0) {
        rows.push_back(inTurns(what, times > 0 ? times : repetitions, xvfb, xwayland, work));
    };

    row("window list (pid, layers, bounds)",
        timed([](Rig& rig) { rig.platform->onScreenWindowList(); }));
    // Every call waits for several answers on the one shared connection, all at the same time.
    row("window list, 8 threads at once (until all are done)", timed([](Rig& rig) {
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t) {
                threads.emplace_back([&] { rig.platform->onScreenWindowList(); });
            }
            for (auto& thread : threads) {
                thread.join();
            }
        }));
    const platform::PointRect whole{0, 0, static_cast<double>(width), static_cast<double>(height)};
    row("window-list image, whole display", timed([&](Rig& rig) {
            rig.imageOf(whole, rig.ids, platform::kWindowImageBestResolution);
        }));
    if (width > 1920) {
        const platform::PointRect region{width / 4.0, height / 4.0, 1920, 1080};
        row("window-list image, 1920 x 1080 region", timed([&](Rig& rig) {
                rig.imageOf(region, rig.ids, platform::kWindowImageBestResolution);
            }));
    }
    const platform::PointRect small{width / 6.0 - 4, height / 6.0 - 4, width / 2.0 + 8,
                                    height / 2.0 + 8};
    row("window-list image, composition + 4 px margin", timed([&](Rig& rig) {
            rig.imageOf(small, rig.ids, platform::kWindowImageBestResolution);
        }));
    row("screenshot (BGRA frame of the display)", timed([](Rig& rig) {
            rig.platform->captureScreenshot(rig.filter(), rig.configuration, [](auto) {});
        }));

    struct Streaming {
        std::shared_ptr<FrameWaiter> waiter = std::make_shared<FrameWaiter>();
        std::shared_ptr<platform::Stream> stream;
    };
    Streaming streams[2];
    Rig* rigs[2] = {&xvfb, &xwayland};
    for (int k = 0; k < 2; ++k) {
        streams[k].stream =
            rigs[k]->platform->createStream(rigs[k]->filter(), rigs[k]->configuration, {});
        streams[k].stream->addStreamOutput(streams[k].waiter, platform::StreamOutputType::screen);
        streams[k].stream->startCapture([](auto) {});
        streams[k].waiter->waitBeyond(0);
    }
    const int changes = std::max(5, repetitions / 3);
    row(
        "stream: a pixel redrawn -> complete frame",
        [&](Rig& rig) -> std::optional<double> {
            FrameWaiter& waiter = *streams[&rig == &xvfb ? 0 : 1].waiter;
            // A change to a stream that has been quiet for longer than its frame interval.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            const int before = waiter.complete();
            // Redrawing a pixel costs the viewer nothing, so this is the stream's own delay:
            // noticing the damage and rendering the frame.
            const auto sent = Clock::now();
            rig.viewer.command("touch");
            if (!waiter.waitBeyond(before)) {
                return std::nullopt;
            }
            return milliseconds(Clock::now() - sent);
        },
        changes);
    for (auto& streaming : streams) {
        streaming.stream->stopCapture([](auto) {});
    }

    // A window list waits for a few of these in turn, whatever it asks.
    row("peer: xcb round trip (GetInputFocus)", timed([](Rig& rig) { rig.peer.roundTrip(); }));
    // The part of the window on screen: a window's image reads only what the screen shows.
    row("peer: xcb ShmGetImage, viewer's window on screen", [&](Rig& rig) -> std::optional<double> {
        const x11test::Area& window = rig.viewer.locate();
        const int left = std::max(window.x, 0);
        const int top = std::max(window.y, 0);
        const int right = std::min(window.x + window.width, width);
        const int bottom = std::min(window.y + window.height, height);
        const auto start = Clock::now();
        if (!rig.peer.readWindow(rig.viewer.mainWindow(), left - window.x, top - window.y,
                                 right - left, bottom - top)) {
            return -1.0;  // failed: shows as -1
        }
        return milliseconds(Clock::now() - start);
    });
    xvfb.peer.watch(xvfb.viewer.mainWindow());
    xwayland.peer.watch(xwayland.viewer.mainWindow());
    row(
        "peer: xcb DAMAGE, a pixel redrawn -> its report",
        [](Rig& rig) -> std::optional<double> {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            rig.peer.forgetDamage();
            const auto sent = Clock::now();
            rig.viewer.command("touch");
            if (!rig.peer.awaitDamage(std::chrono::seconds(10))) {
                return std::nullopt;
            }
            return milliseconds(Clock::now() - sent);
        },
        changes);

    // Xwayland's root holds no picture for the command-line tools to grab.
    const int peerRuns = std::max(3, repetitions / 3);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string display = xvfb.desktop.display();
    auto process = [&](const std::string& what, const std::string& program,
                       const std::vector<std::string>& arguments) {
        rows.push_back({what, medianOf(peerRuns, [&] { processRun(program, arguments); }), {}, {}});
    };
    process("peer: import -window root (ppm to /dev/null), process", "/usr/bin/import",
            {"-display", display, "-window", "root", "ppm:/dev/null"});
    process("peer: ffmpeg -f x11grab, one frame, process", "/usr/bin/ffmpeg",
            {"-loglevel", "error", "-f", "x11grab", "-video_size", size, "-i", display, "-frames:v",
             "1", "-f", "rawvideo", "-y", "/dev/null"});
    return rows;
}

void benchScreen(int width, int height, int repetitions) {
    const std::vector<Row> rows = measure(width, height, repetitions);
    std::printf("\n%d x %d, sample viewer filling it%38s %9s %9s   %s\n", width, height, "Xvfb",
                "Xwayland", "ratio", "CPU ms: ours / X server (Xvfb, Xwayland)");
    for (const Row& row : rows) {
        if (!row.xwayland) {
            std::printf("  %-52s %9.2f ms\n", row.what.c_str(), row.xvfb);
        } else {
            std::printf("  %-52s %9.2f ms %9.2f ms %6.2f", row.what.c_str(), row.xvfb,
                        *row.xwayland, *row.xwayland / row.xvfb);
            if (row.cpu) {
                std::printf("   %5.2f / %5.2f   %5.2f / %5.2f", row.cpu->ours[0],
                            row.cpu->server[0], row.cpu->ours[1], row.cpu->server[1]);
            }
            std::printf("\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    std::printf("medians of %d runs (peers: %d)\n", repetitions, std::max(3, repetitions / 3));
    benchScreen(1920, 1080, repetitions);
    benchScreen(3840, 2160, repetitions);
    return 0;
}
