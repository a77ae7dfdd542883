/*
 * Runs the sample viewer as a child process and steers it with one-line commands, each answered by
 * one line. The constructor waits for the ready line, which carries the main window's id, and then
 * asks where the window is. Calls that go through command throw unless the answer starts with
 * "ok". The window's place is kept as last reported, and the composition's as last accepted.
 */
#include "sample_viewer.h"

#include <csignal>
#include <sstream>
#include <stdexcept>

namespace kelm::x11test {

namespace {

constexpr auto kAnswerTime = std::chrono::seconds(20);

test::ChildProcess::Options viewerOptions(const std::string& display, Area window, Area composition,
                                          bool argb,
                                          const std::vector<std::string>& extraArguments) {
    test::ChildProcess::Options options;
    options.arguments = {"--window", geometry(window), "--comp", geometry(composition)};
    if (argb) {
        options.arguments.push_back("--argb");
    }
    options.arguments.insert(options.arguments.end(), extraArguments.begin(), extraArguments.end());
    options.environment = {"DISPLAY=" + display};
    options.errorPipe = false;
    options.endSignal = SIGTERM;
    options.endGrace = std::chrono::seconds(5);
    return options;
}

}  // namespace

// Builds X geometry text with both signs written out: x -5, y 10, width 200, height 100 gives
// "200x100-5+10", and zero becomes "+0".
std::string geometry(Area area) {
    auto signedText = [](int v) { return (v < 0 ? "-" : "+") + std::to_string(v < 0 ? -v : v); };
    return std::to_string(area.width) + "x" + std::to_string(area.height) + signedText(area.x) +
           signedText(area.y);
}

SampleViewer::SampleViewer(const std::string& display, Area window, Area composition, bool argb,
                           const std::vector<std::string>& extraArguments)
    : child_(KELM_SAMPLE_VIEWER_PATH,
             viewerOptions(display, window, composition, argb, extraArguments)),
      window_(window),
      composition_(composition) {
    const auto ready = child_.readLine(kAnswerTime);
    if (!ready || ready->rfind("ready ", 0) != 0) {
        throw std::runtime_error("the sample viewer did not become ready");
    }
    // Skips the six characters of "ready "; the rest is the window id in decimal.
    mainWindow_ = static_cast<std::uint32_t>(std::stoul(ready->substr(6)));
    // The window may not be where it was asked to be, so the requested area is replaced by the
    // reported one.
    locate();
}

const Area& SampleViewer::locate() {
    // An answer such as "ok 10 20 300 200" is read after its "ok" as x, y, width, height. If a
    // number is missing, this throws and window_ keeps its old value.
    std::istringstream answer(command("where").substr(2));
    Area at;
    if (!(answer >> at.x >> at.y >> at.width >> at.height)) {
        throw std::runtime_error("the sample viewer cannot say where it is");
    }
    window_ = at;
    return window_;
}

Area SampleViewer::compositionOnScreen() const {
    // composition_ is relative to the window: at 10,20 in a window at 100,50 it lies at 110,70 on
    // screen. This uses the stored place; call locate first if the window may have moved.
    return {window_.x + composition_.x, window_.y + composition_.y, composition_.width,
            composition_.height};
}

SampleViewer::~SampleViewer() {
    child_.closeInput();  // the viewer ends at the end of its input
    if (!child_.ended(std::chrono::seconds(5))) {
        child_.stop(SIGKILL, std::chrono::seconds(5));
    }
}

std::string SampleViewer::command(const std::string& line) {
    if (!child_.write(line + "\n")) {
        throw std::runtime_error("the sample viewer is gone");
    }
    const auto answer = child_.readLine(kAnswerTime);
    if (!answer || answer->rfind("ok", 0) != 0) {
        throw std::runtime_error("the sample viewer answered '" + answer.value_or("nothing") +
                                 "' to '" + line + "'");
    }
    return *answer;
}

void SampleViewer::moveComposition(Area composition) {
    command("comp " + geometry(composition));
    // Changed only after the viewer accepted the move, since command throws otherwise.
    composition_ = composition;
}

void SampleViewer::moveWindow(int x, int y) {
    // The 1 by 1 size is a filler: geometry gives "1x1+30-5" for 30,-5, and substr(3) leaves
    // "+30-5".
    command("move " + geometry({x, y, 1, 1}).substr(3));
    locate();
}

std::uint32_t SampleViewer::open(const std::string& kind, Area at) {
    const std::string answer = command(kind + " " + geometry(at));
    // Expects "ok " and then the new window's id, so "ok 123" gives 123; a bare "ok" makes substr
    // throw.
    return static_cast<std::uint32_t>(std::stoul(answer.substr(3)));
}

std::uint32_t SampleViewer::openPalette(Area at) {
    return open("palette", at);
}
std::uint32_t SampleViewer::openSmall(Area at) {
    return open("small", at);
}
std::uint32_t SampleViewer::openMenu(Area at) {
    return open("menu", at);
}

void SampleViewer::exit() {
    // Does not use command, because the viewer may end without an "ok". Whatever it answers is
    // dropped, and only its ending in time counts.
    child_.write("exit\n");
    child_.readLine(kAnswerTime);
    if (!child_.ended(std::chrono::seconds(10))) {
        throw std::runtime_error("the sample viewer did not exit");
    }
}

}  // namespace kelm::x11test
