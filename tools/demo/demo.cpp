// Runs kelm-viewer-grab against the sample viewer on a private X server ("status", "warm",
// "grab", "grab" again), writes the composition and a dump of the whole frame, then joins a
// sample picture file and sound file with kelm-media-join. Usage: kelm-demo [output-folder]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base64_decode.h"
#include "child_process.h"
#include "sample_viewer.h"
#include "xvfb_server.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Sends one request and prints it with its reply, the image data shortened.
Json exchange(kelm::testing::ChildProcess& helper, const Json& request) {
    std::cout << "> " << request.dump() << "\n";
    helper.write(request.dump() + "\n");
    const auto line = helper.readLine(std::chrono::seconds(30));
    if (!line) {
        throw std::runtime_error("the helper did not answer");
    }
    Json reply = Json::parse(*line);
    Json shown = reply;
    if (shown.contains("data")) {
        const std::string data = shown["data"];
        shown["data"] = data.substr(0, 24) + "... (" + std::to_string(data.size()) + " chars)";
    }
    std::cout << "< " << shown.dump() << "\n";
    return reply;
}

void run(const std::string& command) {
    std::cout.flush();
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

}  // namespace

int main(int argc, char** argv) try {
    const fs::path out = argc > 1 ? fs::path(argv[1]) : fs::path("out");
    fs::create_directories(out);

    std::cout << "== kelm-viewer-grab: a 2560x1440 screen, the viewer with a 1920x1080 "
                 "composition\n";
    kelm::x11test::XvfbServer xvfb({2560, 1440, 24, {}});
    kelm::x11test::SampleViewer viewer(xvfb.display(), {0, 0, 2400, 1340}, {240, 130, 1920, 1080});
    kelm::testing::ChildProcess helper(KELM_VIEWER_GRAB, {}, {"DISPLAY=" + xvfb.display()});

    const int pid = viewer.pid();
    const Json sizes = {{1920, 1080}, {1280, 720}};
    exchange(helper, {{"id", 1}, {"op", "status"}});
    const Json first = exchange(helper, {{"id", 2},
                                         {"op", "grab"},
                                         {"pid", pid},
                                         {"sizes", sizes},
                                         {"dumpPath", fs::absolute(out / "dump.jpg").string()}});
    exchange(helper, {{"id", 3}, {"op", "grab"}, {"pid", pid}, {"sizes", sizes}});
    exchange(helper, {{"id", 4}, {"op", "warm"}, {"pid", pid}, {"seconds", 5}});
    exchange(helper, {{"id", 5}, {"op", "status"}});
    // Give the stream a moment for its first frames, then move the composition: the region
    // check fails and the full path takes the stream's latest frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    viewer.moveComposition({400, 200, 1920, 1080});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    exchange(helper, {{"id", 6}, {"op", "grab"}, {"pid", pid}, {"sizes", sizes}});
    exchange(helper, {{"id", 7}, {"op", "grab"}, {"pid", pid}, {"sizes", {{1000, 1000}}}});
    exchange(helper, {{"id", 8}, {"op", "stop"}});
    if (first.value("ok", false)) {
        const auto jpeg = kelm::testing::fromBase64(first["data"]);
        std::ofstream(out / "composition.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()),
                   static_cast<std::streamsize>(jpeg.size()));
    }
    helper.closeInput();
    std::cout << "helper exit status " << helper.wait() << "\n";
    std::cout << "wrote " << (out / "composition.jpg").string() << " and "
              << (out / "dump.jpg").string() << "\n\n";

    std::cout << "== kelm-media-join: a 3 s H.264 picture file and a 3 s AAC sound file\n";
    const fs::path picture = out / "picture.mp4";
    const fs::path sound = out / "sound.m4a";
    const fs::path joined = out / "joined.mp4";
    run("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -t 3 -c:v libx264 "
        "-pix_fmt yuv420p '" +
        picture.string() + "'");
    run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -c:a aac '" +
        sound.string() + "'");
    kelm::testing::ChildProcess join(KELM_MEDIA_JOIN,
                                     {picture.string(), sound.string(), joined.string()});
    std::cout << "$ kelm-media-join " << picture.string() << " " << sound.string() << " "
              << joined.string() << "\n"
              << join.readRest() << join.readError();
    std::cout << "exit status " << join.wait() << "\n";
    run("ffprobe -v error -show_entries stream=codec_type,codec_name,nb_frames -of compact '" +
        joined.string() + "'");
    return 0;
} catch (const std::exception& error) {
    std::cerr << "demo: " << error.what() << "\n";
    return 1;
}
