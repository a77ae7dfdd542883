// bench-x11-capture: what the X11 backend costs per capture, on screens of 1920 x 1080 and
// 3840 x 2160 with the sample viewer filling each: on a private Xvfb and, beside it from the
// same run, under weston's Xwayland (32-bit frames, rootless) with the ratio of the two; and
// what the command-line tools of this machine need for one whole-screen grab of the Xvfb
// (process start included; Xwayland's root holds no picture for them to grab). A plain XCB
// client of each server gives the server's own share beside the backend's figures: one
// shared-memory read of the viewer's window (-1 when it failed), how soon the server
// reports a pixel drawn, and one bare round trip.
//
//   bench-x11-capture [repetitions]     (default 30; peers run a third as often)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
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

// Named medians in milliseconds, in the order they were measured.
using Rows = std::vector<std::pair<std::string, double>>;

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

Rows measure(x11test::DesktopKind kind, int width, int height, int repetitions) {
    Rows rows;
    auto row = [&](const std::string& what, double ms) { rows.emplace_back(what, ms); };
    x11test::Desktop desktop(kind, {width, height, 24, {}});
    x11test::SampleViewer viewer(desktop.display(), {0, 0, width, height},
                                 {width / 6, height / 6, width / 2, height / 2});
    const auto platform = platform::makeX11Platform(desktop.display());
    const auto imageOf = platform->windowListImageFunction();

    std::vector<platform::WindowId> ids;
    for (const auto& w :
         platform->onScreenWindowList().value_or(std::vector<platform::WindowInfo>{})) {
        if (w.ownerPID == viewer.pid() && w.windowNumber) {
            ids.push_back(*w.windowNumber);
        }
    }
    const platform::PointRect whole{0, 0, static_cast<double>(width), static_cast<double>(height)};
    imageOf(whole, ids, platform::kWindowImageBestResolution);  // first use: connect, attach

    row("window list (pid, layers, bounds)",
        medianOf(repetitions, [&] { platform->onScreenWindowList(); }));
    // Every call waits for several answers on the one shared connection, all at the same time.
    row("window list, 8 threads at once (until all are done)", medianOf(repetitions, [&] {
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t) {
                threads.emplace_back([&] { platform->onScreenWindowList(); });
            }
            for (auto& thread : threads) {
                thread.join();
            }
        }));
    row("window-list image, whole display",
        medianOf(repetitions, [&] { imageOf(whole, ids, platform::kWindowImageBestResolution); }));
    if (width > 1920) {
        const platform::PointRect region{width / 4.0, height / 4.0, 1920, 1080};
        row("window-list image, 1920 x 1080 region", medianOf(repetitions, [&] {
                imageOf(region, ids, platform::kWindowImageBestResolution);
            }));
    }
    const platform::PointRect small{width / 6.0 - 4, height / 6.0 - 4, width / 2.0 + 8,
                                    height / 2.0 + 8};
    row("window-list image, composition + 4 px margin",
        medianOf(repetitions, [&] { imageOf(small, ids, platform::kWindowImageBestResolution); }));

    platform::ShareableContent content;
    platform->getShareableContent(
        true, true, [&](auto r) { content = std::get<platform::ShareableContent>(std::move(r)); });
    platform::ContentFilter filter{content.displays.at(0), {{viewer.pid(), {}}}, {}};
    platform::StreamConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    row("screenshot (BGRA frame of the display)", medianOf(repetitions, [&] {
            platform->captureScreenshot(filter, configuration, [](auto) {});
        }));

    auto waiter = std::make_shared<FrameWaiter>();
    auto stream = platform->createStream(filter, configuration, {});
    stream->addStreamOutput(waiter, platform::StreamOutputType::screen);
    stream->startCapture([](auto) {});
    waiter->waitBeyond(0);
    std::vector<double> latencies;
    for (int i = 0; i < std::max(5, repetitions / 3); ++i) {
        // A change to a stream that has been quiet for longer than its frame interval.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const int before = waiter->complete();
        // Redrawing a pixel costs the viewer nothing, so this is the stream's own delay:
        // noticing the damage and rendering the frame.
        const auto sent = Clock::now();
        viewer.command("touch");
        if (waiter->waitBeyond(before)) {
            latencies.push_back(milliseconds(Clock::now() - sent));
        }
    }
    row("stream: a pixel redrawn -> complete frame", median(latencies));
    stream->stopCapture([](auto) {});

    bench::XcbPeer peer(desktop.display());
    // A window list waits for a few of these in turn, whatever it asks.
    row("peer: xcb round trip (GetInputFocus)", medianOf(repetitions, [&] { peer.roundTrip(); }));
    // The part of the window on screen: a window's image reads only what the screen shows.
    const x11test::Area& window = viewer.locate();
    const int left = std::max(window.x, 0);
    const int top = std::max(window.y, 0);
    const int right = std::min(window.x + window.width, width);
    const int bottom = std::min(window.y + window.height, height);
    bool read = true;
    const double readMs = medianOf(repetitions, [&] {
        read = peer.readWindow(viewer.mainWindow(), left - window.x, top - window.y, right - left,
                               bottom - top) &&
               read;
    });
    row("peer: xcb ShmGetImage, viewer's window on screen", read ? readMs : -1);
    peer.watch(viewer.mainWindow());
    std::vector<double> reported;
    for (int i = 0; i < std::max(5, repetitions / 3); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        peer.forgetDamage();
        const auto sent = Clock::now();
        viewer.command("touch");
        if (peer.awaitDamage(std::chrono::seconds(10))) {
            reported.push_back(milliseconds(Clock::now() - sent));
        }
    }
    row("peer: xcb DAMAGE, a pixel redrawn -> its report", median(reported));

    if (kind != x11test::DesktopKind::bare) {
        return rows;
    }
    const int peerRuns = std::max(3, repetitions / 3);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    row("peer: import -window root (ppm to /dev/null), process", medianOf(peerRuns, [&] {
            processRun("/usr/bin/import",
                       {"-display", desktop.display(), "-window", "root", "ppm:/dev/null"});
        }));
    row("peer: ffmpeg -f x11grab, one frame, process", medianOf(peerRuns, [&] {
            processRun("/usr/bin/ffmpeg",
                       {"-loglevel", "error", "-f", "x11grab", "-video_size", size, "-i",
                        desktop.display(), "-frames:v", "1", "-f", "rawvideo", "-y", "/dev/null"});
        }));
    return rows;
}

void benchScreen(int width, int height, int repetitions) {
    const Rows xvfb = measure(x11test::DesktopKind::bare, width, height, repetitions);
    const Rows xwayland = measure(x11test::DesktopKind::weston, width, height, repetitions);
    std::printf("\n%d x %d, sample viewer filling it%38s %9s %9s\n", width, height, "Xvfb",
                "Xwayland", "ratio");
    for (const auto& [what, ms] : xvfb) {
        const auto other = std::find_if(xwayland.begin(), xwayland.end(),
                                        [&](const auto& r) { return r.first == what; });
        if (other == xwayland.end()) {
            std::printf("  %-52s %9.2f ms\n", what.c_str(), ms);
        } else {
            std::printf("  %-52s %9.2f ms %9.2f ms %6.2f\n", what.c_str(), ms, other->second,
                        other->second / ms);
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
