// bench-x11-capture: what the X11 backend costs per capture, on screens of 1920 x 1080 and
// 3840 x 2160 with the sample viewer filling each: on a private Xvfb and, beside it from the
// same run, under weston's Xwayland (32-bit frames, rootless) with the ratio of the two, the
// two desktops taking turns repetition by repetition once both are at rest; and what the
// command-line tools of this machine need for one whole-screen grab of the Xvfb (process start
// included; Xwayland's root holds no picture for them to grab). A plain XCB client of each server
// gives the server's own share beside the backend's figures: one shared-memory read of the viewer's
// window (-1 when it failed), how soon the server reports a pixel drawn, and one bare round trip.
// Last, one listing of the windows under three reparenting managers, in round trips of that client.
// Beside each row, the CPU time one operation took in this process and in the X server (medians):
// which side a gap between the desktops is on, whatever the load of the machine does to the wall
// times.
//
// One X server process can run at twice the CPU per image of another of the same kind for its
// whole life (where the kernel pages out memory it finds cold, a server's pixmaps may be faulted
// back in, whatever the server), so one pair of servers would draw one such luck per desktop and
// print it as a ratio. The runs are therefore split over rounds, each with fresh servers for both
// desktops, started in alternating order; every median is taken over all samples of all rounds,
// and each round's own ratio is printed beside it.
//
//   bench-x11-capture [repetitions] [rounds] [text]
// (default 30 and 6; peers run a third as often). With a text, only the rows whose names hold it
// are measured: a profile of one row then shows that row's work alone.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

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

// How often the rows that wait for a redraw run, and the command-line peers.
int changesFor(int repetitions) {
    return std::max(5, repetitions / 3);
}
int peerRunsFor(int repetitions) {
    return std::max(3, repetitions / 3);
}

// The share of `total` runs that round `round` of `rounds` takes.
int shareOf(int total, int round, int rounds) {
    return total / rounds + (round < total % rounds ? 1 : 0);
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

// Every sample of one row, from all rounds: wall and CPU milliseconds per operation, on Xvfb [0]
// and Xwayland [1] (the command-line peers: Xvfb only).
struct Samples {
    std::string what;
    bool bothDesktops = true;
    std::vector<double> times[2];
    std::vector<double> ours[2];
    std::vector<double> server[2];
    std::vector<double> roundRatios;  // each round's median on Xwayland / on Xvfb
};

// Only rows whose names hold this are measured.
std::string rowsMeasured;

bool measured(const std::string& what) {
    return what.find(rowsMeasured) != std::string::npos;
}

int indexOf(const Rig& rig) {
    return rig.desktop.kind() == x11test::DesktopKind::bare ? 0 : 1;
}

// The two desktops take turns, one repetition each, so that whatever else the machine does
// weighs on both alike: measured one after the other, their ratio follows the load.
template <class Work>
void inTurns(Samples& into, int repetitions, Rig& first, Rig& second, Work work) {
    std::vector<double> times[2];
    for (int i = 0; i < repetitions; ++i) {
        for (Rig* rig : {&first, &second}) {
            const int k = indexOf(*rig);
            const double ownBefore = bench::ownCpuMilliseconds();
            const double serverBefore = bench::processCpuMilliseconds(rig->server);
            if (const auto ms = work(*rig)) {
                times[k].push_back(*ms);
                into.ours[k].push_back(bench::ownCpuMilliseconds() - ownBefore);
                into.server[k].push_back(bench::processCpuMilliseconds(rig->server) - serverBefore);
            }
        }
    }
    if (!times[0].empty() && !times[1].empty()) {
        into.roundRatios.push_back(median(times[1]) / median(times[0]));
    }
    for (int k = 0; k < 2; ++k) {
        into.times[k].insert(into.times[k].end(), times[k].begin(), times[k].end());
    }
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

// One round: fresh servers for both desktops, the one started first going first in every turn,
// and each row's share of its runs; the samples go to `table`, one entry per row in order.
void measureRound(int width, int height, int repetitions, int round, int rounds,
                  std::vector<Samples>& table) {
    std::optional<Rig> started[2];
    const bool xvfbFirst = round % 2 == 0;
    for (const bool bare : {xvfbFirst, !xvfbFirst}) {
        started[bare ? 0 : 1].emplace(
            bare ? x11test::DesktopKind::bare : x11test::DesktopKind::weston, width, height);
    }
    Rig& xvfb = *started[0];
    Rig& xwayland = *started[1];
    Rig& first = xvfbFirst ? xvfb : xwayland;
    Rig& second = xvfbFirst ? xwayland : xvfb;
    // weston animates its start (a fade of the whole output) for about a second, each frame a
    // repaint of the screen: measured meanwhile, both desktops share the machine with it, and
    // a row's figures depend on how far it was.
    // The backend, too, finishes setting up a moment (a quarter second) after its first image,
    // with work on both sides of the connection: each round's first rows would measure the
    // servers busy with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<pid_t> desktops = xvfb.peer.desktopPids();
    for (const pid_t pid : xwayland.peer.desktopPids()) {
        desktops.push_back(pid);
    }
    desktops.push_back(getpid());
    if (!bench::waitUntilIdle(desktops, std::chrono::seconds(10))) {
        std::fprintf(stderr, "the desktops did not come to rest: figures taken anyway\n");
    }
    std::size_t next = 0;
    auto entry = [&](const std::string& what, bool bothDesktops) -> Samples& {
        if (next == table.size()) {
            table.push_back({what, bothDesktops, {}, {}, {}, {}});
        }
        return table[next++];
    };
    // Each row starts with a call on each desktop that is not counted: what a fresh server
    // does only once (faulting in the pages of a client's shared segment: about 100 ms at
    // 3840 x 2160) or after a pause (Xwayland's first redraw after half a second or more without
    // one copies the whole window: about 35 ms of its CPU at 1920 x 1080, 120-160 at 3840 x 2160)
    // was one sample of a row's many with one pair of servers; split over rounds, it would be
    // each round's first.
    auto row = [&](const std::string& what, auto work, int times = 0, int uncounted = 1) {
        if (!measured(what)) {
            return;
        }
        const int share = shareOf(times > 0 ? times : repetitions, round, rounds);
        for (int i = 0; i < uncounted && share > 0; ++i) {
            work(first);
            work(second);
        }
        inTurns(entry(what, true), share, first, second, work);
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
    const int changes = changesFor(repetitions);
    // Xwayland's first redraws of a window once a stream has started cost it far more than the
    // later ones (25 and 6 ms of its CPU at 3840 x 2160, then 0.2): it makes the buffers it hands
    // to its compositor anew. A stream pays that once, and with one change a round (the default)
    // the row would measure only that; the redraw rows therefore start each round with three
    // changes that are not counted.
    constexpr int kUncountedRedraws = 3;
    row(
        "stream: a pixel redrawn -> complete frame",
        [&](Rig& rig) -> std::optional<double> {
            FrameWaiter& waiter = *streams[indexOf(rig)].waiter;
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
        changes, kUncountedRedraws);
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
    // Its CPU columns take in the 30 ms after the report as well: what the server does with a
    // redraw before any capture asks for it (Xwayland hands the window to its compositor), which a
    // stream's frame waits behind.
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
            const double ms = milliseconds(Clock::now() - sent);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            return ms;
        },
        changes, kUncountedRedraws);

    // Xwayland's root holds no picture for the command-line tools to grab.
    const int peerRuns = peerRunsFor(repetitions);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string display = xvfb.desktop.display();
    auto process = [&](const std::string& what, const std::string& program,
                       const std::vector<std::string>& arguments) {
        if (!measured(what)) {
            return;
        }
        Samples& into = entry(what, false);
        for (int i = shareOf(peerRuns, round, rounds); i > 0; --i) {
            into.times[0].push_back(processRun(program, arguments));
        }
    };
    process("peer: import -window root (ppm to /dev/null), process", "/usr/bin/import",
            {"-display", display, "-window", "root", "ppm:/dev/null"});
    process("peer: ffmpeg -f x11grab, one frame, process", "/usr/bin/ffmpeg",
            {"-loglevel", "error", "-f", "x11grab", "-video_size", size, "-i", display, "-frames:v",
             "1", "-f", "rawvideo", "-y", "/dev/null"});
}

void benchScreen(int width, int height, int repetitions, int rounds) {
    std::vector<Samples> table;
    for (int round = 0; round < rounds; ++round) {
        measureRound(width, height, repetitions, round, rounds, table);
    }
    std::printf("\n%d x %d, sample viewer filling it%38s %9s %9s   %s   %s\n", width, height,
                "Xvfb", "Xwayland", "ratio", "CPU ms: ours / X server (Xvfb, Xwayland)",
                "ratio per round");
    for (const Samples& row : table) {
        const double xvfb = median(row.times[0]);
        if (!row.bothDesktops) {
            std::printf("  %-52s %9.2f ms\n", row.what.c_str(), xvfb);
            continue;
        }
        const double xwayland = median(row.times[1]);
        std::printf("  %-52s %9.2f ms %9.2f ms %6.2f   %5.2f / %5.2f   %5.2f / %5.2f",
                    row.what.c_str(), xvfb, xwayland, xwayland / xvfb, median(row.ours[0]),
                    median(row.server[0]), median(row.ours[1]), median(row.server[1]));
        if (!row.roundRatios.empty()) {
            const auto [low, high] =
                std::minmax_element(row.roundRatios.begin(), row.roundRatios.end());
            std::printf("              %5.2f - %5.2f", *low, *high);
        }
        std::printf("\n");
    }
}

// What one listing costs under reparenting managers, counted in round trips of a plain XCB
// client of the same server: metacity's frames hold their client right inside, i3's and
// fluxbox's are override-redirect windows, and fluxbox keeps a toolbar (override-redirect, with
// windows three levels deep and no client below) on screen beside them. A listing that asks
// each frame's client with the frame takes two round trips; each level searched below a frame
// adds two.
void benchListingUnderManagers(int repetitions) {
    const std::string what = "window list under reparenting managers";
    if (!measured(what)) {
        return;
    }
    std::printf("\n%s, 1280 x 800%24s %9s   %s\n", what.c_str(), "listing", "xcb RT",
                "listing / RT");
    for (const auto kind : {x11test::DesktopKind::metacity, x11test::DesktopKind::i3,
                            x11test::DesktopKind::fluxbox}) {
        Rig rig(kind, 1280, 800);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<double> listings;
        std::vector<double> roundTrips;
        for (int i = 0; i < repetitions; ++i) {
            listings.push_back(*timed([](Rig& r) { r.platform->onScreenWindowList(); })(rig));
            roundTrips.push_back(*timed([](Rig& r) { r.peer.roundTrip(); })(rig));
        }
        const double listing = median(listings);
        const double roundTrip = median(roundTrips);
        std::printf("  %-52s %9.3f ms %6.3f ms %8.1f\n", x11test::desktopName(kind), listing,
                    roundTrip, listing / roundTrip);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    // Every round starts both desktops anew, so more rounds than runs would only add start-ups.
    const int rounds = std::min(repetitions, argc > 2 ? std::max(1, std::atoi(argv[2])) : 6);
    if (argc > 3) {
        rowsMeasured = argv[3];
    }
    const int peerRuns = peerRunsFor(repetitions);
    std::printf("medians of %d runs (peers: %d)\n", repetitions, peerRuns);
    std::printf(
        "each median spans %d lives of each X server (redraw rows: %d, peers: %d): %d rounds "
        "with fresh servers, started in alternating order\n",
        rounds, std::min(rounds, changesFor(repetitions)), std::min(rounds, peerRuns), rounds);
    benchScreen(1920, 1080, repetitions, rounds);
    benchScreen(3840, 2160, repetitions, rounds);
    benchListingUnderManagers(repetitions);
    return 0;
}
