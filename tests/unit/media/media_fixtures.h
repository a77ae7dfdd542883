#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelm::test {

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string path(const std::string& name) const { return (root_ / name).string(); }

  private:
    std::filesystem::path root_;
};

// Runs ffmpeg quietly with the given arguments (the output file last); throws when it fails.
void ffmpeg(const std::string& arguments);
// The same, answering whether it succeeded.
bool ffmpegSucceeds(const std::string& arguments);

// Whether every packet of every stream of path decodes without a single error, as
// `ffmpeg -xerror` finds.
bool decodesCleanly(const std::string& path);

// Whether this ffmpeg has the encoder of that name.
bool hasEncoder(const std::string& name);

// A path quoted for the shell.
std::string shellWord(const std::string& path);

// Small media made at test time, a few seconds long, all in one folder.
struct MediaFixtures {
    explicit MediaFixtures(const TempFolder& folder);
    std::string h264WithSound;            // H.264 picture and AAC sound, 4 s
    std::string hevc;                     // HEVC picture only
    std::string sound;                    // AAC sound only (m4a)
    std::string soundAfterPicture;        // MPEG-4 picture first, then AAC sound
    std::string twoPictures;              // two picture tracks, 160 then 96 pixels wide (Matroska)
    std::string rotated;                  // H.264 with a 90-degree display matrix
    std::string soundWithCover;           // AAC with a cover picture
    std::string pcmSound;                 // PCM in a WAV file, which MP4 cannot hold
    std::string flacSound;                // FLAC, which the MP4 muxer refuses as experimental
    std::string truncated;                // index at the end, cut in half: cannot be opened
    std::string truncatedFastStart;       // index first, cut in half: fails while copying
    std::string truncatedFastStartSound;  // the same for a sound file
};

struct ProbedStream {
    std::string type;  // "video", "audio"
    std::string codec;
    int width = 0;
    bool attachedPicture = false;
    long packets = 0;
    double rotation = 0;  // degrees of the display matrix, 0 without one
};

std::vector<ProbedStream> probeStreams(const std::string& path);

// The first stream of type that is a real track (not a cover picture); throws without one.
ProbedStream firstTrack(const std::string& path, const std::string& type);

// The longest stretch, in seconds of media time, of one stream's packets lying in the file
// between two packets of another stream. Packets after the last one of the shorter stream do
// not count: there is nothing left to interleave them with.
double longestStretchBetweenTracks(const std::string& path);

}  // namespace kelm::test
