/*
 * Makes the media files the tests read, and inspects the files they write, by running ffmpeg and
 * ffprobe through the shell. A TempFolder holds everything, and MediaFixtures fills it in a fixed
 * order because some files are made from earlier ones. The probing functions parse ffprobe's JSON
 * into streams or packets, from which tests check counts, codecs and how the tracks are
 * interleaved. Paths go through shellWord before they enter a command.
 */
#include "media_fixtures.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace kelm::test {

namespace {

// Returns only standard output. The exit status is lost when the pipe closes, which is why
// runQuietly has the shell print it.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string output;
    std::array<char, 4096> chunk{};
    size_t got = 0;
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) {
        output.append(chunk.data(), got);
    }
    return output;
}

struct Ran {
    bool succeeded;
    std::string output;
};

Ran runQuietly(const std::string& command) {
    // The shell adds the status as a last line. A command that prints "oops" and ends with 1 gives
    // "oops", then "exit=1"; the marker is cut off again and only "oops" is returned.
    std::string output = run(command + " 2>&1; echo \"exit=$?\"");
    // Searches from the end, since the command's own output may contain the same text.
    const size_t status = output.rfind("exit=");
    if (status == std::string::npos) {
        return {false, output};
    }
    const bool succeeded = output.compare(status, std::string::npos, "exit=0\n") == 0;
    output.erase(status);
    return {succeeded, output};
}

// The options in what go into the command as they are; only the path is quoted. Output that is not
// JSON makes the parser throw.
nlohmann::json probe(const std::string& path, const std::string& what) {
    return nlohmann::json::parse(run("ffprobe -v error -of json " + what + " " + shellWord(path)));
}

void truncateToHalf(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to);
    std::filesystem::resize_file(to, std::filesystem::file_size(from) / 2);
}

}  // namespace

TempFolder::TempFolder() {
    // mkdtemp writes the unique name over the X's in place, so the string must be writable and
    // afterwards holds the folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelm-media-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    root_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal, which in a destructor
    // would end the program.
    std::filesystem::remove_all(root_, ignored);
}

std::string shellWord(const std::string& path) {
    std::string quoted = "'";
    for (const char c : path) {
        // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
        // quote and opens it again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

void ffmpeg(const std::string& arguments) {
    // With -nostdin ffmpeg does not wait for the terminal, and -v error leaves only error text to
    // put into the exception.
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments;
    const Ran ran = runQuietly(command);
    if (!ran.succeeded) {
        throw std::runtime_error(command + ": " + ran.output);
    }
}

bool ffmpegSucceeds(const std::string& arguments) {
    return runQuietly("ffmpeg -nostdin -v error -y " + arguments).succeeded;
}

bool hasEncoder(const std::string& name) {
    // The list is fetched once per program run.
    static const std::string listed = runQuietly("ffmpeg -hide_banner -encoders").output;
    // The spaces make it match whole names, so libx264 is not found in libx264rgb.
    return listed.find(" " + name + " ") != std::string::npos;
}

bool decodesCleanly(const std::string& path) {
    // Decodes everything and discards the result; -xerror turns a decoding error into a failing
    // exit status.
    return runQuietly("ffmpeg -nostdin -v error -xerror -i " + shellWord(path) + " -f null -")
        .succeeded;
}

MediaFixtures::MediaFixtures(const TempFolder& folder)
    : h264WithSound(folder.path("h264-aac.mp4")),
      hevc(folder.path("hevc.mp4")),
      sound(folder.path("sound.m4a")),
      soundAfterPicture(folder.path("picture-then-sound.mp4")),
      twoPictures(folder.path("two-pictures.mkv")),
      rotated(folder.path("rotated.mp4")),
      soundWithCover(folder.path("cover.m4a")),
      pcmSound(folder.path("pcm.wav")),
      flacSound(folder.path("sound.flac")),
      truncated(folder.path("truncated.mp4")),
      truncatedFastStart(folder.path("truncated-fast-start.mp4")),
      truncatedFastStartSound(folder.path("truncated-fast-start.m4a")) {
    // At 25 frames a second, the 4 seconds used below make 100 frames.
    const std::string picture = "-f lavfi -i testsrc=size=160x120:rate=25 ";
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    const std::string x264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p ";
    ffmpeg(picture + tone + "-t 4 " + x264 + "-c:a aac " + shellWord(h264WithSound));
    ffmpeg(picture + "-t 4 -c:v libx265 -preset ultrafast -x265-params log-level=none " +
           shellWord(hevc));
    ffmpeg(tone + "-t 4 -c:a aac " + shellWord(sound));
    ffmpeg(picture + tone + "-t 4 -c:v mpeg4 -c:a aac " + shellWord(soundAfterPicture));
    // Without the two -map options ffmpeg would keep just one of the video streams.
    ffmpeg(picture + "-f lavfi -i testsrc=size=96x64:rate=25 -t 4 -map 0 -map 1 " + x264 +
           shellWord(twoPictures));
    // Copies the picture without encoding it again, so this file differs from its source in the
    // rotation and the missing sound.
    ffmpeg("-i " + shellWord(h264WithSound) + " -map 0:v -c copy -metadata:s:v:0 rotate=90 " +
           shellWord(rotated));
    const std::string cover = folder.path("cover.png");
    ffmpeg("-f lavfi -i color=red:size=32x32 -frames:v 1 " + shellWord(cover));
    // The cover is stored as a video stream, and the attached_pic mark is what sets it apart from
    // a real picture track; firstTrack relies on it.
    ffmpeg("-i " + shellWord(sound) + " -i " + shellWord(cover) +
           " -map 0 -map 1 -c copy -disposition:v:0 attached_pic " + shellWord(soundWithCover));
    ffmpeg(tone + "-t 1 -c:a pcm_s16le " + shellWord(pcmSound));
    ffmpeg(tone + "-t 1 -c:a flac " + shellWord(flacSound));
    // An ordinary MP4 has its index at the end, so half the file has lost it.
    truncateToHalf(h264WithSound, truncated);
    const std::string fastStart = folder.path("fast-start.mp4");
    // With faststart the index comes first, so the half file still describes all its samples while
    // the later ones are gone.
    ffmpeg(picture + "-t 4 " + x264 + "-movflags +faststart " + shellWord(fastStart));
    truncateToHalf(fastStart, truncatedFastStart);
    const std::string fastStartSound = folder.path("fast-start.m4a");
    ffmpeg(tone + "-t 4 -c:a aac -movflags +faststart " + shellWord(fastStartSound));
    truncateToHalf(fastStartSound, truncatedFastStartSound);
}

std::vector<ProbedStream> probeStreams(const std::string& path) {
    // ffprobe reads the whole file to fill nb_read_packets, so the count reflects what is there,
    // not what a header claims.
    const auto json = probe(path, "-count_packets -show_streams");
    std::vector<ProbedStream> streams;
    for (const auto& entry : json.value("streams", nlohmann::json::array())) {
        ProbedStream stream;
        stream.type = entry.value("codec_type", "");
        stream.codec = entry.value("codec_name", "");
        stream.width = entry.value("width", 0);
        stream.attachedPicture = entry["disposition"].value("attached_pic", 0) == 1;
        // ffprobe writes this number as a string, hence the conversion.
        stream.packets = std::stol(entry.value("nb_read_packets", "0"));
        for (const auto& side : entry.value("side_data_list", nlohmann::json::array())) {
            if (side.contains("rotation")) {
                stream.rotation = side["rotation"].get<double>();
            }
        }
        streams.push_back(stream);
    }
    return streams;
}

ProbedStream firstTrack(const std::string& path, const std::string& type) {
    for (const auto& stream : probeStreams(path)) {
        // Skips cover art, which would otherwise pass for the picture of a sound file.
        if (stream.type == type && !stream.attachedPicture) {
            return stream;
        }
    }
    throw std::runtime_error(path + " has no " + type + " track");
}

// Measures interleaving: the longest time, in seconds, that one stream's packets follow each other
// in the file without another stream's between them. Packets are put in file order, cut where the
// first stream runs out, and split into runs. For V 0.00, V 0.04, A 0.00, A 0.02, V 0.08 the cut
// comes after the fourth packet, the runs last 0.04 and 0.02, and the result is 0.04.
double longestStretchBetweenTracks(const std::string& path) {
    struct Packet {
        long position;
        int stream;
        double time;
    };
    std::vector<Packet> packets;
    const auto json = probe(path, "-show_entries packet=stream_index,pos,dts_time");
    for (const auto& entry : json.value("packets", nlohmann::json::array())) {
        packets.push_back({std::stol(entry.value("pos", "0")), entry.value("stream_index", 0),
                           std::stod(entry.value("dts_time", "0"))});
    }
    std::sort(packets.begin(), packets.end(),
              [](const Packet& a, const Packet& b) { return a.position < b.position; });
    std::map<int, size_t> lastOfStream;
    for (size_t i = 0; i < packets.size(); ++i) {
        lastOfStream[packets[i].stream] = i;
    }
    size_t end = packets.size();
    for (const auto& [stream, last] : lastOfStream) {
        // Past the last packet of the stream that ends first, the rest has less or nothing to
        // alternate with and would look like a long stretch.
        end = std::min(end, last + 1);
    }
    double longest = 0;
    size_t runStart = 0;
    for (size_t i = 1; i <= end; ++i) {
        // The step at i == end closes the last run, and testing it first keeps packets[end] from
        // being read. Without packets end is 0, the loop does not run and the result is 0.
        if (i == end || packets[i].stream != packets[runStart].stream) {
            longest = std::max(longest, packets[i - 1].time - packets[runStart].time);
            runStart = i;
        }
    }
    return longest;
}

}  // namespace kelm::test
