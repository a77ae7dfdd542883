/*
 * Runs the Wayland test host as a child process and drives it over its standard input and output,
 * one line out and one answer line back. The constructor turns the options into arguments and
 * blocks until the host prints its ready line; from then on a command reads its answer before it
 * returns, which keeps the two sides in step. The stored size and composition change after the
 * host has accepted the command, so a refused one leaves them as they were.
 */
#include "wayland_host.h"

#include <csignal>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace kelm::waylandtest {

namespace {

constexpr auto kAnswerTime = std::chrono::seconds(20);

test::ChildProcess::Options hostOptions(const std::vector<std::string>& environment,
                                        const WaylandHost::Options& options) {
    test::ChildProcess::Options child;
    child.arguments = {
        "--window", std::to_string(options.width) + "x" + std::to_string(options.height),
        "--comp",   x11test::geometry(options.composition),
        "--title",  options.title,
        "--app-id", options.appId};
    if (options.photo) {
        child.arguments.insert(child.arguments.end(), {"--pattern", "photo"});
    }
    if (options.scale != 1) {
        std::ostringstream scale;
        // The classic locale writes 1.5 as "1.5" even where the program's global locale has a
        // decimal comma.
        scale.imbue(std::locale::classic());
        scale << options.scale;
        child.arguments.insert(child.arguments.end(), {"--scale", scale.str()});
    }
    child.environment = environment;
    child.endSignal = SIGTERM;
    child.endGrace = std::chrono::seconds(5);
    return child;
}

}  // namespace

WaylandHost::WaylandHost(const std::vector<std::string>& environment, const Options& options)
    : child_(KELM_WAYLAND_HOST_PATH, hostOptions(environment, options)),
      width_(options.width),
      height_(options.height),
      composition_(options.composition) {
    const auto ready = child_.readLine(kAnswerTime);
    if (!ready || ready->rfind("ready ", 0) != 0) {
        // The destructor does not run when the constructor throws, so the host is stopped here.
        child_.stop(SIGKILL, std::chrono::seconds(5));
        throw std::runtime_error("the Wayland host did not become ready: " +
                                 child_.readError(std::chrono::seconds(2)));
    }
}

WaylandHost::~WaylandHost() {
    child_.closeInput();  // the host ends at the end of its input
    if (!child_.ended(std::chrono::seconds(5))) {
        child_.stop(SIGKILL, std::chrono::seconds(5));
    }
}

std::string WaylandHost::command(const std::string& line) {
    if (!child_.write(line + "\n")) {
        throw std::runtime_error("the Wayland host is gone");
    }
    const auto answer = child_.readLine(kAnswerTime);
    // Only the prefix counts, and the caller gets the whole line, "ok" included.
    if (!answer || answer->rfind("ok", 0) != 0) {
        throw std::runtime_error("the Wayland host answered '" + answer.value_or("nothing") +
                                 "' to '" + line + "'");
    }
    return *answer;
}

void WaylandHost::moveComposition(Area composition) {
    command("comp " + x11test::geometry(composition));
    composition_ = composition;
}

void WaylandHost::resize(int width, int height) {
    command("size " + std::to_string(width) + "x" + std::to_string(height));
    width_ = width;
    height_ = height;
}

void WaylandHost::exit() {
    child_.write("exit\n");
    // The answer is read but not judged: what counts is that the process ends.
    child_.readLine(kAnswerTime);
    if (!child_.ended(std::chrono::seconds(10))) {
        throw std::runtime_error("the Wayland host did not exit");
    }
}

}  // namespace kelm::waylandtest
