// Runs kelm-viewer-grab against the sample viewer on a private X server ("status", "warm",
// "grab", "grab" again), writes the composition and a dump of the whole frame, then joins a
// sample picture file and sound file with kelm-media-join. Says what it starts as it starts it,
// and ends with where its files are and how long the grab and the join took.
// Usage: kelm-demo [output-folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base64_decode.h"
#include "child_process.h"
#include "jpeg_decode.h"
#include "sample_viewer.h"
#include "xvfb_server.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The flush puts the step on screen before the work it announces, which may take seconds or fail.
void say(const std::string& step) {
    std::cout << "demo: " << step << std::endl;
}

// The steady clock does not jump when the system time is set.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string milliseconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", value);
    return text;
}

// Sends one request and prints it with its reply, the image data shortened.
Json exchange(kelm::test::ChildProcess& helper, const Json& request) {
    std::cout << "  > " << request.dump() << std::endl;
    helper.write(request.dump() + "\n");
    // Requests go out one at a time, each waiting up to 30 seconds for one line, so the next line
    // read is taken as the reply without comparing ids.
    const auto line = helper.readLine(std::chrono::seconds(30));
    if (!line) {
        throw std::runtime_error("the helper did not answer");
    }
    Json reply = Json::parse(*line);
    // Only the copy is shortened; the caller needs the full data to write the picture.
    Json shown = reply;
    if (shown.contains("data")) {
        const std::string data = shown["data"];
        shown["data"] = data.substr(0, 24) + "... (" + std::to_string(data.size()) + " chars)";
    }
    std::cout << "  < " << shown.dump() << std::endl;
    return reply;
}

// Runs a shell command and shows what it prints, indented below the step that started it.
void run(const std::string& command) {
    std::cout.flush();
    // popen() passes on standard output only, so the redirection brings error messages into the
    // same text.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run: " + command);
    }
    std::string printed;
    char chunk[4096];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) {
        printed.append(chunk, got);
    }
    // pclose() waits for the command to end and gives its status, which is 0 only for a clean
    // exit. The output is printed before that status is judged, so a failing command still shows
    // why.
    const int status = ::pclose(pipe);
    for (std::size_t start = 0; start < printed.size();) {
        // A last line without a line feed makes find() return npos, which min() turns into the
        // text's size. For "a\nb" the lines end at 1 and 3, and start then becomes 4 and ends the
        // loop.
        const std::size_t end = std::min(printed.find('\n', start), printed.size());
        std::cout << "  " << printed.substr(start, end - start) << "\n";
        start = end + 1;
    }
    if (status != 0) {
        throw std::runtime_error("this failed: " + command);
    }
}

}  // namespace

int main(int argc, char** argv) try {
    const fs::path out = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path("out"));
    fs::create_directories(out);

    say("starting a private X server (Xvfb, a 2560x1440 screen)");
    kelm::x11test::XvfbServer xvfb({2560, 1440, 24, {}});
    say("starting the sample viewer on " + xvfb.display() +
        " (a 2400x1340 window, a 1920x1080 composition)");
    kelm::x11test::SampleViewer viewer(xvfb.display(), {0, 0, 2400, 1340}, {240, 130, 1920, 1080});
    say("starting kelm-viewer-grab and sending it requests, one JSON object per line");
    // The demo's host is an X client of its private server: a Wayland session around the demo
    // has nothing to do with it.
    kelm::test::ChildProcess helper(KELM_VIEWER_GRAB, {},
                                    {"DISPLAY=" + xvfb.display(), "WAYLAND_DISPLAY="});

    const int pid = viewer.pid();
    const Json sizes = {{1920, 1080}, {1280, 720}};
    say("status: may the helper capture the screen, does a stream run");
    exchange(helper, {{"id", 1}, {"op", "status"}});
    say("grab with a dump: the full search, and the whole frame written to dump.jpg");
    const Clock::time_point grabStart = Clock::now();
    const Json first = exchange(helper, {{"id", 2},
                                         {"op", "grab"},
                                         {"pid", pid},
                                         {"sizes", sizes},
                                         {"dumpPath", (out / "dump.jpg").string()}});
    const double grabRoundTrip = millisecondsSince(grabStart);
    say("grab again: the composition has not moved, so only the area around it is checked");
    const Json second =
        exchange(helper, {{"id", 3}, {"op", "grab"}, {"pid", pid}, {"sizes", sizes}});
    say("warm: a live stream of the viewer's windows for 5 seconds");
    exchange(helper, {{"id", 4}, {"op", "warm"}, {"pid", pid}, {"seconds", 5}});
    exchange(helper, {{"id", 5}, {"op", "status"}});
    // Give the stream a moment for its first frames, then move the composition: the region
    // check fails and the full path takes the stream's latest frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    say("moving the composition in the viewer, then grab: found again in the stream's frame");
    viewer.moveComposition({400, 200, 1920, 1080});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    exchange(helper, {{"id", 6}, {"op", "grab"}, {"pid", pid}, {"sizes", sizes}});
    say("grab of a size the viewer does not show: a not-found failure");
    exchange(helper, {{"id", 7}, {"op", "grab"}, {"pid", pid}, {"sizes", {{1000, 1000}}}});
    say("stop: the stream ends");
    exchange(helper, {{"id", 8}, {"op", "stop"}});
    // The picture is scaled to the default longest edge of 1600, so its own size is not the
    // size "rect" reports; the summary names both.
    std::string pictureSize = "?";
    std::string rectSize = "?";
    if (first.value("ok", false)) {
        const auto jpeg = kelm::test::fromBase64(first["data"]);
        std::ofstream(out / "composition.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()),
                   static_cast<std::streamsize>(jpeg.size()));
        rectSize = first["rect"][2].dump() + "x" + first["rect"][3].dump();
        if (const auto decoded = kelm::test::decodeJpeg(jpeg)) {
            pictureSize = std::to_string(decoded->width) + "x" + std::to_string(decoded->height);
        }
    }
    say("closing the helper's input: it ends");
    helper.closeInput();
    const int helperStatus = helper.wait();
    std::cout << "  helper exit status " << helperStatus << std::endl;

    const fs::path picture = out / "picture.mp4";
    const fs::path sound = out / "sound.m4a";
    const fs::path joined = out / "joined.mp4";
    say("making a 3 s H.264 picture file with ffmpeg: " + picture.string());
    run("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -t 3 -c:v libx264 "
        "-pix_fmt yuv420p '" +
        picture.string() + "'");
    say("making a 3 s AAC sound file with ffmpeg: " + sound.string());
    run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -c:a aac '" +
        sound.string() + "'");
    say("joining them with kelm-media-join");
    const Clock::time_point joinStart = Clock::now();
    kelm::test::ChildProcess join(KELM_MEDIA_JOIN,
                                  {picture.string(), sound.string(), joined.string()});
    std::cout << "  $ kelm-media-join " << picture.string() << " " << sound.string() << " "
              << joined.string() << "\n";
    const std::string joinOutput = join.readRest() + join.readError();
    const int joinStatus = join.wait();
    const double joinTime = millisecondsSince(joinStart);
    std::cout << "  " << joinOutput << "  exit status " << joinStatus << std::endl;
    say("the tracks of the joined file, as ffprobe sees them");
    run("ffprobe -v error -show_entries stream=codec_type,codec_name,nb_frames -of compact '" +
        joined.string() + "'");

    std::cout << "\nFiles in " << out.string() << ":\n"
              << "  composition.jpg  the composition the first grab found, " << pictureSize
              << " (its " << rectSize << " on screen scaled to the default \"maxEdge\" of 1600)\n"
              << "  dump.jpg         the whole frame that grab searched\n"
              << "  picture.mp4, sound.m4a  the join's inputs; joined.mp4  its output\n";
    if (first.value("ok", false)) {
        std::cout << "The grab took " << milliseconds(first["ms"]["total"].get<double>())
                  << " in the helper (" << milliseconds(grabRoundTrip)
                  << " from request to reply), full search with a dump";
        if (second.value("ok", false)) {
            std::cout << "; the region check " << milliseconds(second["ms"]["total"].get<double>());
        }
        std::cout << ".\n";
    } else {
        std::cout << "The grab failed: " << first.dump() << "\n";
    }
    std::cout << "The join took " << milliseconds(joinTime) << " (the whole program run).\n";
    return first.value("ok", false) && helperStatus == 0 && joinStatus == 0 ? 0 : 1;
} catch (const std::exception& error) {
    std::cerr << "demo: " << error.what() << "\n";
    return 1;
}
