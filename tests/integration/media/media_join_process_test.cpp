/*
 * Runs the join program as a child process on real media files and checks its exit status, its
 * exact output and error text, and what is left at the output path. Every run goes through
 * runProgram, mostly by way of runJoin, while two tests start the program through a shell to give
 * it a process substitution or a file size limit. The source media come from fixtures(), shared
 * between tests, and whatever a test writes goes to temporary folders. Most tests first put
 * something at the output path, such as an old file, a folder, a link or a pipe, so that they can
 * tell afterwards whether it was replaced, removed or left alone.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "fixtures_once.h"

namespace kelm::test {
namespace {

namespace fs = std::filesystem;

// A listening-ready Unix socket bound at path for as long as the object lives.
class BoundSocket {
  public:
    explicit BoundSocket(const std::string& path) : socket_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        // Zeroed as a whole, because the copy below adds no terminator of its own.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the field holds, so the last one stays zero and the name is
        // terminated whatever the length of path.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        // When socket() has failed, the test stops at the first half and bind is not called with a
        // negative descriptor.
        if (socket_ < 0 ||
            bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot bind a socket at " + path);
        }
    }
    // Closing gives back the descriptor only. The socket's node stays in its folder until it is
    // removed like any other entry.
    ~BoundSocket() { close(socket_); }
    // The object owns its descriptor, and a copy would close the same number a second time, by
    // when it may belong to something else.
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

  private:
    int socket_;
};

// Compared whole with standard error after a miscount, and with the start of what --help prints,
// so the closing newline belongs to it.
const std::string kUsage = "usage: kelm-media-join <picture file> <sound file> <output.mp4>\n";

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Input is closed before anything is read, so a program that waits for standard input meets its
// end instead of hanging the test. Both outputs are collected before wait(), since a child stuck
// writing to a full pipe would not get as far as exiting.
Outcome runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    ChildProcess child(program, arguments);
    child.closeInput();
    Outcome outcome{};
    outcome.out = child.readRest();
    outcome.err = child.readError();
    outcome.status = child.wait();
    return outcome;
}

Outcome runJoin(const std::vector<std::string>& arguments) {
    return runProgram(KELM_MEDIA_JOIN, arguments);
}

// Replaces what the file held. The stream is a temporary, so the text is flushed and the file
// closed by the end of the statement, before a program started next can look at it.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Bytes come back unchanged, zeros included, which lets the tests patch media files as strings. A
// file that is missing or empty gives an empty string, so comparing with known text also shows
// that the file is still there.
std::string readText(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// The joined file holds exactly the first picture track of picture and the first sound track
// of sound, every sample of each, interleaved.
void expectJoined(const std::string& output, const std::string& picture, const std::string& sound) {
    const auto streams = probeStreams(output);
    // Guards the indexing below. A failed ASSERT leaves this helper only, and the calling test
    // goes on to its next case.
    ASSERT_EQ(streams.size(), 2u);
    // The expected values are probed from the sources at run time, so a fixture can change without
    // any number here being rewritten.
    const auto sourcePicture = firstTrack(picture, "video");
    const auto sourceSound = firstTrack(sound, "audio");
    EXPECT_EQ(streams[0].type, "video");
    EXPECT_EQ(streams[0].codec, sourcePicture.codec);
    EXPECT_EQ(streams[0].width, sourcePicture.width);
    EXPECT_EQ(streams[0].packets, sourcePicture.packets);
    EXPECT_EQ(streams[0].rotation, sourcePicture.rotation);
    EXPECT_EQ(streams[1].type, "audio");
    EXPECT_EQ(streams[1].codec, sourceSound.codec);
    EXPECT_EQ(streams[1].packets, sourceSound.packets);
    // The packet counts would also match a file with one track written wholly after the other.
    // This bound is what tells such a file from an interleaved one.
    EXPECT_LE(longestStretchBetweenTracks(output), 1.0);
}

TEST(MediaJoin, JoinsFirstPictureAndFirstSoundReplacingAnyOldOutput) {
    const auto& media = fixtures();
    struct Case {
        const char* name;
        std::string picture;
        std::string sound;
    };
    // Each picture and sound source is chosen so that taking the wrong track would show: a sound
    // that is not the first track, a second picture, or a cover picture beside the sound.
    const Case cases[] = {
        {"h264 picture, aac sound", media.h264WithSound, media.sound},
        {"hevc, sound of a file whose first track is a picture", media.hevc,
         media.soundAfterPicture},
        {"first of two pictures, sound beside a cover picture", media.twoPictures,
         media.soundWithCover},
        {"rotated picture keeps its rotation", media.rotated, media.h264WithSound},
    };
    // Without a turned fixture the last case would compare zero with zero and prove nothing about
    // rotation.
    ASSERT_NE(firstTrack(media.rotated, "video").rotation, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        const std::string output = folder.path("joined.mp4");
        // The old text is no media file, so probing two tracks in the output later proves that it
        // was replaced and not merely left.
        writeText(output, "an older file");
        const Outcome outcome = runJoin({c.picture, c.sound, output});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, "joined\n");
        EXPECT_EQ(outcome.err, "");
        expectJoined(output, c.picture, c.sound);
    }
}

TEST(MediaJoin, EveryFailureIsOneLineStatusOneAndClearsTheOutput) {
    const auto& media = fixtures();
    const TempFolder folder;
    const std::string missing = folder.path("missing.mp4");
    // The picture track renumbered in the header, so that none of its blocks belongs to it: a
    // track listed but holding no sample.
    const std::string emptyTrack = folder.path("empty-track.mkv");
    // Only the first picture track is taken, and it is copied without encoding, so the new file
    // has a single track to renumber.
    ffmpeg("-i " + shellWord(media.twoPictures) + " -map 0:v:0 -c copy " + shellWord(emptyTrack));
    {
        std::string bytes = readText(emptyTrack);
        const std::string trackNumberOne("\xd7\x81\x01", 3);
        const size_t at = bytes.find(trackNumberOne);
        // Must stop the test here: with npos, at + 2 would wrap round to 1 and the patch would hit
        // a byte near the start of the file.
        ASSERT_NE(at, std::string::npos);
        // One byte is changed in place, from 1 to 9, so the file keeps its length and nothing
        // after it moves. The blocks go on naming track 1, which the header no longer lists.
        bytes[at + 2] = '\x09';
        writeText(emptyTrack, bytes);
    }
    struct Case {
        const char* name;
        std::string picture;
        std::string sound;
        std::string expected;
    };
    // The messages also fix an order of precedence. In the last case both inputs break off while
    // being copied, and the one line expected names the picture file, whichever copy fails first.
    const Case cases[] = {
        {"arguments swapped", media.sound, media.h264WithSound, "the first file has no picture"},
        {"cover picture only", media.soundWithCover, media.sound, "the first file has no picture"},
        {"no sound", media.hevc, media.hevc, "the second file has no sound"},
        {"sound mp4 cannot hold", media.h264WithSound, media.pcmSound,
         "an mp4 cannot hold that kind of picture or sound"},
        {"sound the mp4 muxer refuses only when setting up", media.h264WithSound, media.flacSound,
         "an mp4 cannot hold that kind of picture or sound"},
        {"missing file", missing, media.sound,
         "cannot open " + missing + ": No such file or directory"},
        {"truncated file", media.truncated, media.sound,
         "cannot open " + media.truncated + ": Invalid data found when processing input"},
        {"cut off while copying", media.truncatedFastStart, media.sound,
         "cannot read " + media.truncatedFastStart + ": the file is damaged or cut short"},
        {"picture track without a sample", emptyTrack, media.sound,
         "cannot read " + emptyTrack + ": the track holds no samples"},
        {"both copies fail: the picture's failure", media.truncatedFastStart,
         media.truncatedFastStartSound,
         "cannot read " + media.truncatedFastStart + ": the file is damaged or cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = folder.path("joined.mp4");
        // Written anew for each case, so a missing output afterwards means that this run removed
        // it, not that it was never there.
        writeText(output, "an older file");
        const Outcome outcome = runJoin({c.picture, c.sound, output});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        // The whole of standard error is compared, so a second line or a stray library message
        // fails the case as surely as a wrong text.
        EXPECT_EQ(outcome.err, c.expected + "\n");
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST(MediaJoin, OutputInAFolderThatDoesNotExistFails) {
    const TempFolder folder;
    const std::string output = folder.path("no-such-folder/joined.mp4");
    const Outcome outcome = runJoin({fixtures().h264WithSound, fixtures().sound, output});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "cannot write " + output + ": No such file or directory\n");
    // The program must not make the missing parent folder on its way to failing.
    EXPECT_FALSE(fs::exists(folder.path("no-such-folder")));
}

TEST(MediaJoin, WrongArgumentCountPrintsUsageAndTouchesNothing) {
    const TempFolder folder;
    const std::string existing = folder.path("existing.mp4");
    writeText(existing, "keep me");
    // None, two and four arguments, on both sides of the three that are needed. The existing file
    // stands last of two and third of four, where it could be mistaken for the output and cleared.
    const std::vector<std::vector<std::string>> argumentLists = {
        {},
        {fixtures().h264WithSound, existing},
        {fixtures().h264WithSound, fixtures().sound, existing, "extra"},
    };
    for (const auto& arguments : argumentLists) {
        SCOPED_TRACE(arguments.size());
        const Outcome outcome = runJoin(arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, kUsage);
        EXPECT_EQ(readText(existing), "keep me");
    }
}

TEST(MediaJoin, HelpAndVersionAloneAnswerOnStandardOutputElseTheyAreFileNames) {
    const Outcome help = runJoin({"--help"});
    EXPECT_EQ(help.status, 0);
    // One character more than the usage line is compared, which asks for an empty line after it.
    // Were the help shorter, substr would return what there is and the comparison would fail
    // without throwing.
    EXPECT_EQ(help.out.substr(0, kUsage.size() + 1), kUsage + "\n");
    EXPECT_EQ(help.err, "");
    const Outcome version = runJoin({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kelm-media-join " KELM_VERSION "\n");
    EXPECT_EQ(version.err, "");

    // Beside other arguments a flag is a miscount or a file name, as any other argument.
    const TempFolder folder;
    const std::string output = folder.path("joined.mp4");
    writeText(output, "old");
    // Two arguments, so the count is judged before either flag is looked at.
    EXPECT_EQ(runJoin({"--help", "--version"}).err, kUsage);
    // With three arguments the count is right and --help is taken as the picture's file name. No
    // such file exists, so the run ends as any failed open does, with the old output cleared.
    const Outcome asFile = runJoin({"--help", fixtures().sound, output});
    EXPECT_EQ(asFile.status, 1);
    EXPECT_EQ(asFile.out, "");
    EXPECT_NE(asFile.err.find("No such file or directory"), std::string::npos) << asFile.err;
    EXPECT_FALSE(fs::exists(output));
}

TEST(MediaJoin, FolderAtTheOutputPathIsRefusedAndLeftAlone) {
    const TempFolder folder;
    const std::string output = folder.path("joined.mp4");
    fs::create_directory(output);
    // The file inside would show a folder that was emptied or replaced, which the folder's mere
    // presence would not.
    writeText(output + "/inside.txt", "keep me");
    const Outcome outcome = runJoin({fixtures().h264WithSound, fixtures().sound, output});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "the output path is a folder; give a file name\n");
    EXPECT_EQ(readText(output + "/inside.txt"), "keep me");

    // A failure before the output is reached leaves the folder alone too.
    const Outcome swapped = runJoin({fixtures().sound, fixtures().h264WithSound, output});
    EXPECT_EQ(swapped.err, "the first file has no picture\n");
    EXPECT_EQ(readText(output + "/inside.txt"), "keep me");
}

TEST(MediaJoin, DevicePipeOrSocketAtTheOutputPathIsRefusedAndLeftThere) {
    const TempFolder folder;
    const std::string device = folder.path("device");
    const std::string pipe = folder.path("pipe");
    const std::string socket = folder.path("socket");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const BoundSocket bound(socket);
    // The kind of each node is kept beside its path, to be compared after the runs. Nobody reads
    // from the pipe, so merely opening it for writing would wait.
    std::vector<std::pair<std::string, fs::file_type>> nonFiles = {{pipe, fs::file_type::fifo},
                                                                   {socket, fs::file_type::socket}};
    // A node of the null device of its own, so /dev/null itself is never put at risk. Making one
    // takes the right to (root has it); without it, the pipe and the socket still run.
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        nonFiles.emplace_back(device, fs::file_type::character);
    }
    for (const auto& [output, type] : nonFiles) {
        SCOPED_TRACE(output);
        const Outcome joined = runJoin({fixtures().h264WithSound, fixtures().sound, output});
        EXPECT_EQ(joined.status, 1);
        EXPECT_EQ(joined.out, "");
        EXPECT_EQ(joined.err,
                  "the output path is a device, pipe or socket, not a file; give a file name\n");
        // symlink_status looks at the entry itself and does not open it. A node that had been
        // removed, or replaced by a regular file, would show another type.
        EXPECT_EQ(fs::symlink_status(output).type(), type);

        // The failure path that clears the output leaves it alone as well.
        const Outcome swapped = runJoin({fixtures().sound, fixtures().h264WithSound, output});
        EXPECT_EQ(swapped.err, "the first file has no picture\n");
        EXPECT_EQ(fs::symlink_status(output).type(), type);
    }
}

TEST(MediaJoin, PipeDeviceOrSocketAsInputIsRefusedAtOnce) {
    const TempFolder folder;
    const std::string pipe = folder.path("pipe");
    const std::string socket = folder.path("socket");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const BoundSocket bound(socket);
    const std::string output = folder.path("joined.mp4");
    // Builds the full error line for a path, so each case checks that the program names the input
    // at fault and not the other one.
    const auto refusal = [](const std::string& path) {
        return "cannot open " + path + ": not a file but a pipe, device or socket\n";
    };
    // A pipe nobody writes to: opening it would wait for ever.
    for (const auto& [picture, sound] :
         std::vector<std::pair<std::string, std::string>>{{pipe, fixtures().sound},
                                                          {fixtures().h264WithSound, pipe},
                                                          {"/dev/zero", fixtures().sound},
                                                          {socket, fixtures().sound}}) {
        // Finds the bad half of the pair: only the second pair has the good picture, so there it
        // is the sound. For {h264WithSound, pipe} this gives the pipe, and for {"/dev/zero",
        // sound} it gives /dev/zero.
        const std::string refused = picture == fixtures().h264WithSound ? sound : picture;
        SCOPED_TRACE(refused);
        const Outcome outcome = runJoin({picture, sound, output});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, refusal(refused));
        EXPECT_FALSE(fs::exists(output));
    }

    // A process substitution, as a shell user would give it: a pipe with a writer behind it.
    const Outcome substituted =
        runProgram("/bin/bash", {"-c", "exec \"$0\" <(cat \"$1\") \"$2\" \"$3\"", KELM_MEDIA_JOIN,
                                 fixtures().h264WithSound, fixtures().sound, output});
    // The shell runs the program with exec, taking the program's path from $0, so this status is
    // the program's own.
    EXPECT_EQ(substituted.status, 1);
    // The shell picks the number after /dev/fd/, so only the text before and after it can be
    // checked. rfind with position 0 matches at the very start or not at all, which makes it a
    // test of the prefix.
    EXPECT_EQ(substituted.err.rfind("cannot open /dev/fd/", 0), 0u) << substituted.err;
    EXPECT_NE(substituted.err.find(": not a file but a pipe, device or socket\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(output));
}

TEST(MediaJoin, FileCutShortOfWhatItsContainerDeclaresFails) {
    const TempFolder folder;
    // Three seconds at ten frames a second, thus 30 small frames. The trailing space matters, as
    // further options are appended directly.
    const std::string picture = "-f lavfi -i testsrc=size=64x48:rate=10 -t 3 ";
    const std::string x264 = picture + "-c:v libx264 -preset ultrafast -pix_fmt yuv420p ";
    const std::string matroska = folder.path("whole.mkv");
    const std::string webm = folder.path("whole.webm");
    const std::string avi = folder.path("whole.avi");
    const std::string transport = folder.path("whole.ts");
    const std::string live = folder.path("live.mkv");
    ffmpeg(x264 + shellWord(matroska));
    ffmpeg(picture + "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 " + shellWord(webm));
    ffmpeg(x264 + shellWord(avi));
    ffmpeg(x264 + shellWord(transport));
    // Written to a pipe, a Matroska segment cannot be given its size afterwards: it declares none.
    ffmpeg(x264 + "-f matroska pipe:1 > " + shellWord(live));

    // Keeps the leading part of a copy and leaves the whole file for other cases. With kept at
    // 0.3, a file of 10,000 bytes shrinks to 3,000, any fraction of a byte being dropped. Each
    // name may be used once, since copy_file refuses a target that exists.
    const auto cut = [&](const std::string& whole, const std::string& name, double kept) {
        const std::string path = folder.path(name);
        fs::copy_file(whole, path);
        fs::resize_file(path, static_cast<uintmax_t>(fs::file_size(whole) * kept));
        return path;
    };
    // Drops everything from the last idx1 marker on, where an AVI file keeps its index. The search
    // runs from the end because the same four bytes could turn up earlier, within the picture
    // data.
    const auto withoutIndex = [&](const std::string& whole, const std::string& name) {
        const std::string bytes = readText(whole);
        const std::string path = folder.path(name);
        writeText(path, bytes.substr(0, bytes.rfind("idx1")));
        return path;
    };
    struct Case {
        std::string picture;
        bool joins;
    };
    // The first four files come from containers that declare more than is left, so the loss can be
    // noticed. A transport stream and the piped Matroska file declare no total size; cut in half,
    // they look like a recording that simply ended, and they join.
    const Case cases[] = {
        {cut(matroska, "cut.mkv", 0.3), false}, {cut(webm, "cut.webm", 0.87), false},
        {cut(avi, "cut.avi", 0.5), false},      {withoutIndex(avi, "no-index.avi"), false},
        {cut(transport, "cut.ts", 0.5), true},  {cut(live, "cut-live.mkv", 0.5), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        const std::string output = folder.path("joined.mp4");
        const Outcome outcome = runJoin({c.picture, fixtures().sound, output});
        if (c.joins) {
            // The status alone would not do here: the input stops at an arbitrary byte, so the
            // result is decoded as well.
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_TRUE(decodesCleanly(output));
        } else {
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.err,
                      "cannot read " + c.picture + ": the file is damaged or cut short\n");
            EXPECT_FALSE(fs::exists(output));
        }
        // Clears a successful join away, so that the next case's check for a missing output is not
        // answered by this one. Removing a file that is not there is no error.
        fs::remove(output);
    }
}

TEST(MediaJoin, MatroskaWhosePictureTimesStandStillJoinsAsFfmpegCopiesIt) {
    // Every block of the picture track at one time, B-frames and all: the muxer would refuse
    // every sample after the first few, as their decode times do not rise.
    const TempFolder folder;
    const std::string still = folder.path("still.mkv");
    // Beside a sound track, whose priming moves the one picture time off zero.
    ffmpeg(
        "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine -t 3 -c:v libx264 "
        "-pix_fmt yuv420p -c:a aac -bsf:v setts=ts=0 " +
        shellWord(still));
    // The yardstick: ffmpeg must manage the same pairing, picture from the first file and sound
    // from the second, before the program is held to it.
    ASSERT_TRUE(ffmpegSucceeds("-i " + shellWord(still) + " -i " + shellWord(fixtures().sound) +
                               " -map 0:v -map 1:a -c copy " +
                               shellWord(folder.path("ffmpeg.mp4"))));
    const std::string output = folder.path("joined.mp4");
    const Outcome outcome = runJoin({still, fixtures().sound, output});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    // Counted against the source, so that no sample was dropped, and then against ffmpeg's copy,
    // so that both treat the standing times alike.
    EXPECT_EQ(firstTrack(output, "video").packets, firstTrack(still, "video").packets);
    EXPECT_EQ(firstTrack(output, "video").packets,
              firstTrack(folder.path("ffmpeg.mp4"), "video").packets);
    EXPECT_TRUE(decodesCleanly(output));
}

TEST(MediaJoin, SymbolicLinkAtTheOutputPathIsReplacedAndItsTargetKept) {
    const TempFolder folder;
    const std::string target = folder.path("target.txt");
    const std::string output = folder.path("joined.mp4");
    writeText(target, "keep me");
    // The failing round gives the sound file as the picture too, so the join ends for want of a
    // picture.
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "join succeeds" : "join fails");
        // Fails if anything is still at the output path, which is why each round ends by removing
        // it.
        fs::create_symlink(target, output);
        const Outcome outcome = runJoin(
            {succeeds ? fixtures().h264WithSound : fixtures().sound, fixtures().sound, output});
        EXPECT_EQ(outcome.status, succeeds ? 0 : 1);
        // Both checks are needed, because exists() follows links: a link left in place would lead
        // to the kept target and count as an output.
        EXPECT_FALSE(fs::is_symlink(output));
        EXPECT_EQ(fs::exists(output), succeeds);
        // Opening the link for writing would have gone through to this file and overwritten its
        // text.
        EXPECT_EQ(readText(target), "keep me");
        fs::remove(output);
    }
}

// The old output is let go of, never emptied: a second name of that file keeps what it held,
// whichever way the join ends.
TEST(MediaJoin, OldOutputIsUnlinkedAndAnotherNameOfItKeepsItsBytes) {
    const TempFolder folder;
    const std::string output = folder.path("joined.mp4");
    const std::string otherName = folder.path("kept.txt");
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "join succeeds" : "join fails");
        writeText(output, "an older file");
        // From here the old file has two names and one content, so emptying it through the output
        // path would show under the other name.
        fs::create_hard_link(output, otherName);
        const Outcome outcome = runJoin(
            {succeeds ? fixtures().h264WithSound : fixtures().sound, fixtures().sound, output});
        EXPECT_EQ(outcome.status, succeeds ? 0 : 1);
        EXPECT_EQ(readText(otherName), "an older file");
        // The count was 2 after linking. One means that the output's name was taken off the old
        // file, and on success that the joined file is a new one. Writing in place would have left
        // it at 2.
        EXPECT_EQ(fs::hard_link_count(otherName), 1u);
        EXPECT_EQ(fs::exists(output), succeeds);
        // The second name has to go as well, or making the hard link in the next round would fail.
        fs::remove(otherName);
        fs::remove(output);
    }
}

TEST(MediaJoin, OutputNamingAnInputIsRefusedBeforeAnythingIsRemoved) {
    const TempFolder folder;
    const std::string picture = folder.path("picture.mp4");
    const std::string sound = folder.path("sound.m4a");
    const std::string pictureLink = folder.path("picture-link.mp4");
    // Copies, because a program that got this wrong would destroy its input, and the fixtures
    // serve the other tests too.
    fs::copy_file(fixtures().h264WithSound, picture);
    fs::copy_file(fixtures().sound, sound);
    fs::create_symlink(picture, pictureLink);
    const auto pictureSize = fs::file_size(picture);
    const auto soundSize = fs::file_size(sound);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string expected;
    };
    // Comparing the paths as text would catch only some of these. The picture reached through its
    // link and the ./ spelling name the same file by different strings, so the files themselves
    // have to be compared.
    const Case cases[] = {
        {"picture",
         {picture, sound, picture},
         "the output path is the picture file; give another output path"},
        {"sound",
         {picture, sound, sound},
         "the output path is the sound file; give another output path"},
        {"picture through its link",
         {pictureLink, sound, picture},
         "the output path is the picture file; give another output path"},
        {"the picture's link",
         {pictureLink, sound, pictureLink},
         "the output path is the picture file; give another output path"},
        {"same file, other spelling",
         {picture, sound, folder.path("./sound.m4a")},
         "the output path is the sound file; give another output path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = runJoin(c.arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, c.expected + "\n");
        // Catches an input that was removed or cut down: file_size throws when the file is gone,
        // and that fails the test too.
        EXPECT_EQ(fs::file_size(picture), pictureSize);
        EXPECT_EQ(fs::file_size(sound), soundSize);
        // Were only the file behind it checked, the link itself could have been unlinked as an old
        // output without notice.
        EXPECT_TRUE(fs::is_symlink(pictureLink));
    }
}

TEST(MediaJoin, FileSizeLimitEndsTheJoinWithItsFailureLineAndClearsTheOutput) {
    // Run as a user would, without ignoring the signal a file past the limit raises: the
    // program must not die of it silently and leave the part it wrote.
    const TempFolder folder;
    const std::string output = folder.path("limited.mp4");
    // The shell counts this limit in blocks of 1,024 bytes, so 8 blocks allow 8,192 bytes. A
    // source of more than twice that size makes it likely that the join runs into the limit.
    ASSERT_GT(fs::file_size(fixtures().h264WithSound), 16'384u);
    // The limit is set in the shell and survives exec, which puts the program in the shell's
    // place. $0 is the program's path and $@ its three arguments, so the status and the error text
    // are the program's own.
    const Outcome outcome =
        runProgram("/bin/bash", {"-c", "ulimit -f 8; exec \"$0\" \"$@\"", KELM_MEDIA_JOIN,
                                 fixtures().h264WithSound, fixtures().sound, output});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    // Whether the limit refuses a sample or the trailer, the writer names the cause.
    EXPECT_EQ(outcome.err, "cannot write " + output + ": File too large\n");
    EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace kelm::test
