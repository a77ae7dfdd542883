// kelm-wayland-host: plays the host application on a Wayland compositor, as kelm-sample-viewer
// does on X11: one xdg-shell window painted pasteboard grey with the composition test pattern.
//
//   kelm-wayland-host [--window WIDTHxHEIGHT] [--comp WIDTHxHEIGHT+X+Y] [--pattern photo]
//                     [--scale S] [--title TEXT] [--app-id ID] [--no-commands]
//
// Prints "ready WIDTH HEIGHT" once the compositor has shown the window, then answers one command
// per line on standard input (listed in kHelp below), each once the compositor has taken it.
#include <poll.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "command_loop.h"
#include "geometry.h"
#include "host_window.h"
#include "picture.h"
#include "program_flags.h"

namespace {

// Shared by the help text and by usage(), so both show the same synopsis.
constexpr const char* kUsage =
    "usage: kelm-wayland-host [--window WxH] [--comp WxH+X+Y] [--pattern photo] [--scale S]\n"
    "                         [--title TEXT] [--app-id ID] [--no-commands]";

constexpr kelm::ProgramHelp kHelp{
    "kelm-wayland-host", kUsage,
    "Opens a window on $WAYLAND_DISPLAY that plays a compositing application for\n"
    "kelm-viewer-grab: a pasteboard grey with a composition test pattern inside (by default a\n"
    "1200x800 window with a 640x360 composition at 280,200), as kelm-sample-viewer does on X11.\n"
    "Its process id is the \"pid\" of a grab. Prints \"ready WIDTH HEIGHT\" once the window is\n"
    "shown, then answers one command per line on standard input:\n"
    "  comp WxH+X+Y       move or resize the composition inside the window\n"
    "  size WxH           resize the window (the composition stays where it is)\n"
    "  where              \"ok 0 0 W H\": the window in its own coordinates\n"
    "  touch              show the same picture again (one pixel damaged)\n"
    "  paint WxH+X+Y      fill a rectangle of the window with the next of four colours\n"
    "  exit               close the window and end (also at end of input)\n"
    "\n"
    "  --window WxH       the window's size\n"
    "  --comp WxH+X+Y     the composition's size and place inside the window\n"
    "  --pattern photo    a photo-like composition in place of the gradients\n"
    "  --scale S          draw at S buffer pixels per point (1 to 8), as a HiDPI client does on a\n"
    "                     scaled output: the window and composition sizes and places, here and\n"
    "                     in the commands, are in points, and their pixels are S times as many\n"
    "  --title TEXT       the window's title (default \"Kelm Wayland Host\")\n"
    "  --app-id ID        the window's application id (default kelm-wayland-host)\n"
    "  --no-commands      read no commands: stay until killed\n"
    "  --help             show this text (only as the sole argument)\n"
    "  --version          show the version (only as the sole argument)\n"};

// Returns the exit status so that main can end with `return usage(...)`: 2 for a bad command line,
// while a window that cannot be opened gives 1.
int usage(const char* why) {
    std::fprintf(stderr, "kelm-wayland-host: %s\n%s\n", why, kUsage);
    return 2;
}

using kelm::sample::Geometry;
using kelm::sample::scaled;
using kelm::tools::nextWord;
using kelm::tools::say;
using kelm::wayland_host::HostWindow;
using kelm::wayland_host::Picture;

// Applies one command, its geometry in points; returns its answer. Sets `quit` for "exit" and
// when the compositor is gone.
std::string apply(std::string_view line, double scale, Geometry& size, Picture& picture,
                  HostWindow& window, bool& quit) {
    // Each nextWord call takes one word off the front of `line`, so the third finds something only
    // when the command has more than one argument.
    const std::string_view command = nextWord(line);
    const std::string_view argument = nextWord(line);
    if (!nextWord(line).empty()) {
        return "error too many arguments";
    }
    std::string answer = "ok";
    bool shown = true;
    // Returns before the `shown` test below, since closing the window leaves nothing to show. An
    // argument after "exit" is ignored.
    if (command == "exit") {
        quit = true;
        window.close();
        return "ok";
    }
    if (command == "comp") {
        const auto g = kelm::sample::parseGeometry(argument);
        if (!g) {
            return "error comp wants WIDTHxHEIGHT+X+Y";
        }
        // The picture has to change before show(), which puts its current pixels in the window. A
        // malformed geometry has already returned, leaving the picture as it was.
        picture.moveComposition(scaled(*g, scale));
        shown = window.show();
    } else if (command == "size") {
        const auto g = kelm::sample::parseGeometry(argument);
        // The geometry parser also reads a place, which means nothing for a size: "800x600+10+0"
        // is refused here.
        if (!g || g->x != 0 || g->y != 0) {
            return "error size wants WIDTHxHEIGHT";
        }
        // The picture takes pixels while `size` keeps points. At scale 1.5, "size 800x600" makes a
        // 1200x900 picture, and "where" then answers "ok 0 0 800 600".
        const Geometry pixels = scaled(*g, scale);
        picture.resize(pixels.width, pixels.height);
        size = *g;
        shown = window.show();
    } else if (command == "paint") {
        const auto g = kelm::sample::parseGeometry(argument);
        if (!g) {
            return "error paint wants WIDTHxHEIGHT+X+Y";
        }
        const Geometry pixels = scaled(*g, scale);
        // The painted rectangle lasts until the next "comp" or "size", as both paint the whole
        // picture again. The answer carries the colour as decimal red, green and blue.
        const kelm::sample::Rgb colour = picture.paint(pixels);
        answer = "ok " + std::to_string(colour.r) + " " + std::to_string(colour.g) + " " +
                 std::to_string(colour.b);
        shown = window.show(pixels);
    } else if (command == "touch") {
        // This rectangle is in buffer pixels, not points, so it stays a single pixel at any scale.
        shown = window.show(Geometry{0, 0, 1, 1});
    } else if (command == "where") {
        // Answered from the stored size alone, so `shown` stays true and the window is not
        // involved.
        answer = "ok 0 0 " + std::to_string(size.width) + " " + std::to_string(size.height);
    } else {
        return "error unknown command";
    }
    // Reached by every command that shows the picture. The answer built so far, such as paint's
    // colour, is dropped for the error.
    if (!shown) {
        quit = true;
        return "error the compositor went away";
    }
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the loop below, which would reject a lone "--help" as an option that
    // lacks its value.
    if (kelm::answerProgramFlag(argc, argv, kHelp)) {
        return 0;
    }
    // Both defaults are in points, like the values that replace them, and the help text repeats
    // their numbers.
    Geometry size{0, 0, 1200, 800};
    Geometry composition{280, 200, 640, 360};
    auto pattern = kelm::sample::Pattern::gradients;
    std::string title = "Kelm Wayland Host";
    std::string appId = "kelm-wayland-host";
    double scale = 1;
    bool commands = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // The one option without a value, so it is handled before the next argument is demanded.
        if (flag == "--no-commands") {
            commands = false;
            continue;
        }
        if (i + 1 >= argc) {
            return usage("an option lacks its value");
        }
        // Takes the next argument whatever it looks like: "--title --scale" sets the title to
        // "--scale".
        const std::string_view value = argv[++i];
        if (flag == "--pattern") {
            if (value != "photo") {
                return usage("the only other pattern is photo");
            }
            pattern = kelm::sample::Pattern::photo;
        } else if (flag == "--scale") {
            const auto parsed = kelm::sample::parseScale(value);
            if (!parsed) {
                return usage("a scale is a number from 1 to 8");
            }
            scale = *parsed;
        } else if (flag == "--title") {
            title = value;
        } else if (flag == "--app-id") {
            appId = value;
        } else if (flag == "--window" || flag == "--comp") {
            const auto g = kelm::sample::parseGeometry(value);
            // A place is accepted for the composition but must be zero for the window.
            if (!g || (flag == "--window" && (g->x != 0 || g->y != 0))) {
                return usage("a geometry is malformed");
            }
            (flag == "--window" ? size : composition) = *g;
        } else {
            return usage("unknown option");
        }
    }

    // Scaled only after all options are read, so their order does not matter: "--window 600x400
    // --scale 2" and the reverse both give 1200x800 pixels.
    const Geometry pixels = scaled(size, scale);
    // Declared before the window, which is opened on it, so that it is destroyed after the window.
    Picture picture(pixels.width, pixels.height, scaled(composition, scale), pattern);
    HostWindow window;
    // An empty string means the window opened; otherwise it holds the message to print.
    if (const std::string error = window.open(picture, title, appId, scale); !error.empty()) {
        std::fprintf(stderr, "kelm-wayland-host: %s\n", error.c_str());
        return 1;
    }
    say("ready " + std::to_string(size.width) + " " + std::to_string(size.height));

    // The callbacks refer to main's own variables, which outlive the loop because it runs inside
    // this call. A "size" command thereby updates the `size` that a later "where" reads.
    return kelm::tools::runCommandLoop({
        .displayFd = window.fileDescriptor(),
        .readCommands = commands,
        .afterWait =
            [&](short displayEvents) {
                // Events are pumped before the hang-up test, so they are handled even in the round
                // that reports the hang-up. Either a failed pump or a hang-up makes the result
                // false.
                return window.pumpEvents((displayEvents & POLLIN) != 0) &&
                       (displayEvents & (POLLHUP | POLLERR)) == 0;
            },
        .apply = [&](std::string_view line,
                     bool& quit) { return apply(line, scale, size, picture, window, quit); },
    });
}
