// kelm-sample-viewer: plays the host application for the capture tests, the demo and anyone
// writing a parent of kelm-viewer-grab without the host application at hand.
//
//   kelm-sample-viewer [--window WIDTHxHEIGHT[+X+Y]] [--comp WIDTHxHEIGHT+X+Y] [--argb]
//                      [--pattern photo] [--scale S] [--no-commands] [--repaint-after
//                      MILLISECONDS|never]
//
// --argb paints into windows of the screen's 32-bit visual with alpha, as toolkits do for
// translucency: opaque everywhere but a translucent square in the main window's bottom-right
// corner. --repaint-after has the main window draw itself, as GL clients do, rather than leave
// its picture to the server as its background, and draw what the server exposes (a part that
// was covered and is shown now) only that much later, or never: what a client that answers its
// exposures late leaves in its window meanwhile is whatever the server put there. Prints
// "ready WINDOW" once its main window is mapped, painted and, under a window manager, managed and
// shown at its size in its frame. Then reads one command per line from standard input and answers
// each with one line once the server has applied it (the commands are listed in kHelp below).
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "command_loop.h"
#include "geometry.h"
#include "program_flags.h"
#include "viewer.h"

namespace {

constexpr const char* kUsage =
    "usage: kelm-sample-viewer [--window WxH[+X+Y]] [--comp WxH+X+Y] [--argb] [--pattern photo]\n"
    "                          [--no-commands] [--repaint-after MILLISECONDS|never]";

constexpr kelm::ProgramHelp kHelp{
    "kelm-sample-viewer", kUsage,
    "Opens a window on $DISPLAY that plays a compositing application for kelm-viewer-grab: a\n"
    "pasteboard grey with a composition test pattern inside (by default a 1200x800 window\n"
    "with a 640x360 composition at 280,200). Its process id is the \"pid\" of a grab.\n"
    "Prints \"ready WINDOW\" once the window is on screen, then answers one command per line\n"
    "on standard input:\n"
    "  comp WxH+X+Y       move or resize the composition inside the window\n"
    "  move +X+Y          move the window\n"
    "  where              \"ok X Y W H\": the window's inside on the screen\n"
    "  touch              redraw one pixel\n"
    "  paint WxH+X+Y      fill a rectangle of the window with the next of four colours\n"
    "  palette|small|menu [WxH+X+Y]  open a utility, small or override-redirect window\n"
    "  exit               close the windows and end (also at end of input)\n"
    "\n"
    "  --window WxH[+X+Y] the window's size and place\n"
    "  --comp WxH+X+Y     the composition's size and place inside the window\n"
    "  --argb             windows with an alpha channel, a translucent corner\n"
    "  --pattern photo    a photo-like composition in place of the gradients\n"
    "  --scale S          draw the composition at S screen pixels per unit (1 to 8), as a\n"
    "                     HiDPI-aware host does: --comp and comp then give it in its own units\n"
    "  --no-commands      read no commands: stay until killed (for running it in the background)\n"
    "  --repaint-after MILLISECONDS|never\n"
    "                     draw the window itself, and what the server exposes (a part that was\n"
    "                     covered) only that much later, or never, as a slow GL client would\n"
    "  --help             show this text (only as the sole argument)\n"
    "  --version          show the version (only as the sole argument)\n"};

int usage(const char* why) {
    std::fprintf(stderr, "kelm-sample-viewer: %s\n%s\n", why, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (kelm::answerProgramFlag(argc, argv, kHelp)) {
        return 0;
    }
    using kelm::sample::Geometry;
    Geometry window{0, 0, 1200, 800};
    Geometry composition{280, 200, 640, 360};
    bool argb = false;
    // A viewer started in the background of a shell has no input to read: it would end at once
    // (or stop, reading a terminal).
    bool commands = true;
    auto pattern = kelm::sample::Pattern::gradients;
    double scale = 1;
    bool drawsItself = false;
    std::optional<std::chrono::milliseconds> exposureDelay;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--argb") {
            argb = true;
            continue;
        }
        if (flag == "--no-commands") {
            commands = false;
            continue;
        }
        if (i + 1 >= argc) {
            return usage("an option lacks its value");
        }
        if (flag == "--pattern") {
            if (std::string_view(argv[++i]) != "photo") {
                return usage("the only other pattern is photo");
            }
            pattern = kelm::sample::Pattern::photo;
            continue;
        }
        if (flag == "--repaint-after") {
            const std::string_view text = argv[++i];
            drawsItself = true;
            if (text == "never") {
                continue;
            }
            int milliseconds = -1;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), milliseconds);
            if (error != std::errc() || end != text.data() + text.size() || milliseconds < 0) {
                return usage("--repaint-after wants milliseconds or never");
            }
            exposureDelay = std::chrono::milliseconds(milliseconds);
            continue;
        }
        if (flag == "--scale") {
            const auto value = kelm::sample::parseScale(argv[++i]);
            if (!value) {
                return usage("a scale is a number from 1 to 8");
            }
            scale = *value;
            continue;
        }
        const auto value = kelm::sample::parseGeometry(argv[++i]);
        if (!value) {
            return usage("a geometry is malformed");
        }
        if (flag == "--window") {
            window = *value;
        } else if (flag == "--comp") {
            composition = *value;
        } else {
            return usage("unknown option");
        }
    }

    kelm::sample::Viewer viewer;
    viewer.usePattern(pattern);
    viewer.drawAtScale(scale);
    if (drawsItself) {
        viewer.repaintExposuresLate(exposureDelay);
    }
    if (const std::string error = viewer.open(window, composition, argb); !error.empty()) {
        std::fprintf(stderr, "kelm-sample-viewer: %s\n", error.c_str());
        return 1;
    }
    kelm::tools::say("ready " + std::to_string(viewer.mainWindow()));

    return kelm::tools::runCommandLoop({
        .displayFd = viewer.fileDescriptor(),
        .readCommands = commands,
        // Events a command's round trip read in wait in libxcb's queue, not on the socket.
        .beforeWait =
            [&] {
                if (!viewer.pumpEvents()) {
                    return false;
                }
                viewer.repaintDue();
                return true;
            },
        .waitLimit = [&] { return viewer.untilRepaintDue(); },
        .apply = [&](std::string_view line, bool& quit) { return viewer.apply(line, quit); },
    });
}
