/*
 * Runs the ffmpeg found on PATH as a child process, with its three standard streams on /dev/null,
 * waits for it and turns its exit status into a yes or no.
 */
#include "peer_copy.h"

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <cerrno>

extern char** environ;

namespace kelm::fuzzing {

bool ffmpegCopies(const std::string& picture, const std::string& sound, const std::string& output) {
    // "V" rather than "v": a cover picture is not a picture track, for the join as for ffmpeg.
    const char* const words[] = {"ffmpeg", "-nostdin",      "-v",           "quiet",       "-y",
                                 "-i",     picture.c_str(), "-i",           sound.c_str(), "-map",
                                 "0:V:0",  "-map",          "1:a:0",        "-c",          "copy",
                                 "-f",     "mp4",           output.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return false;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // The words go to the child as they stand, with no shell between, so spaces or quotes in a
    // path need no escaping. The result is an error number, not -1 with errno.
    const int spawned =
        posix_spawnp(&child, "ffmpeg", &actions, nullptr, const_cast<char* const*>(words), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs; trying again collects its status
    // and leaves no zombie.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    // The exit code means something only after a normal exit, so a child killed by a signal counts
    // as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kelm::fuzzing
