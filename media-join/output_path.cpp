#include "output_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "copy_failure.h"

namespace kelm {

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether removing output would take input's data with it: output is the input's own entry, or
// the file the input's link leads to.
bool removingDestroys(const struct stat& output, const std::string& input) {
    struct stat entry {};
    struct stat target {};
    return (lstat(input.c_str(), &entry) == 0 && sameFile(output, entry)) ||
           (stat(input.c_str(), &target) == 0 && sameFile(output, target));
}

// Only what a file can be replaced by may be removed: a device node, a pipe or a socket at the
// output path belongs to someone else, and removing /dev/null as root breaks the whole system.
bool replaceable(const struct stat& entry) {
    return S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode);
}

}  // namespace

void clearOutput(const std::string& path) {
    struct stat entry {};
    if (lstat(path.c_str(), &entry) == 0 && replaceable(entry)) {
        // unlink removes a link itself, never what it leads to.
        unlink(path.c_str());
    }
}

RemovedOutput::RemovedOutput(int held) {
    if (held < 0) {
        return;
    }
    try {
        freeing_ = std::thread([held] { close(held); });
    } catch (const std::system_error&) {
        close(held);  // no thread to be had: freed here, as unlink alone would
    }
}

RemovedOutput::~RemovedOutput() {
    if (freeing_.joinable()) {
        freeing_.join();
    }
}

RemovedOutput prepareOutput(const std::string& path) {
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0) {
        return {};
    }
    if (!replaceable(entry)) {
        if (S_ISDIR(entry.st_mode)) {
            throw CopyFailure("the output path is a folder; give a file name");
        }
        throw CopyFailure(
            "the output path is a device, pipe or socket, not a file; give a file name");
    }
    // A path descriptor keeps the file (or the link itself: no following) alive past the unlink
    // without opening it, so the unlink only drops the name and closing the descriptor frees it.
    const int held = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    clearOutput(path);
    return RemovedOutput(held);
}

std::optional<std::string> sameFileRefusal(const std::string& picture, const std::string& sound,
                                           const std::string& output) {
    struct stat entry {};
    if (lstat(output.c_str(), &entry) != 0) {
        return std::nullopt;
    }
    if (removingDestroys(entry, picture)) {
        return "the output path is the picture file; give another output path";
    }
    if (removingDestroys(entry, sound)) {
        return "the output path is the sound file; give another output path";
    }
    return std::nullopt;
}

}  // namespace kelm
