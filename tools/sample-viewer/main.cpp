// sample-viewer: plays the host application for the capture tests and the demo.
//
//   sample-viewer [--window WIDTHxHEIGHT[+X+Y]] [--comp WIDTHxHEIGHT+X+Y] [--argb]
//                 [--pattern photo]
//
// --argb paints into windows of the screen's 32-bit visual with alpha, as toolkits do for
// translucency: opaque everywhere but a translucent square in the main window's bottom-right
// corner. Prints "ready WINDOW" once its main window is mapped, painted and, under a window
// manager, managed. Then reads one command per line from standard input and answers each with
// one line once the server has applied it:
//   comp WxH+X+Y        move or resize the composition inside the main window
//   move +X+Y           move the main window
//   where               answers "ok X Y W H": the main window's inside on the root
//   touch               redraw one pixel of the main window: a change that costs nothing
//   paint WxH+X+Y       fill a rectangle of the main window (its own coordinates) with the next
//                       of four colours (answers "ok R G B")
//   palette [WxH+X+Y]   open a utility window       (answers "ok WINDOW")
//   small [WxH+X+Y]     open a small normal window  (answers "ok WINDOW")
//   menu [WxH+X+Y]      open an override-redirect menu (answers "ok WINDOW")
//   exit                take the windows down, answer, and end (also at end of input)
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "geometry.h"
#include "viewer.h"

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int usage(const char* why) {
    std::fprintf(stderr,
                 "sample-viewer: %s\nusage: sample-viewer [--window WxH[+X+Y]] [--comp "
                 "WxH+X+Y] [--argb] [--pattern photo]\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using kelm::sample::Geometry;
    Geometry window{0, 0, 1200, 800};
    Geometry composition{280, 200, 640, 360};
    bool argb = false;
    auto pattern = kelm::sample::Pattern::gradients;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--argb") {
            argb = true;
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
    if (const std::string error = viewer.open(window, composition, argb); !error.empty()) {
        std::fprintf(stderr, "sample-viewer: %s\n", error.c_str());
        return 1;
    }
    say("ready " + std::to_string(viewer.mainWindow()));

    std::string pending;
    bool quit = false;
    while (!quit) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {viewer.fileDescriptor(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        if (!viewer.pumpEvents()) {
            return 1;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            break;  // end of input: the driver is gone
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while (!quit && (end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            say(viewer.apply(line, quit));
        }
    }
    return 0;
}
