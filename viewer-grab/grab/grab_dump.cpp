#include "grab/grab_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "grab/encode/jpeg_encoder.h"
#include "write_all.h"

namespace kelm {
namespace {

// Whether an open file is the helper's own standard input, output or error, however the path
// reached it (/dev/stdout, /proc/self/fd/1, a link, the file the output is redirected to).
bool isStandardStream(int fd) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        return true;  // what cannot be told apart is not written
    }
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st {};
        if (::fstat(standard, &st) == 0 && st.st_dev == opened.st_dev &&
            st.st_ino == opened.st_ino) {
            return true;
        }
    }
    return false;
}

}  // namespace

void writeDump(const Pixels& pixels, const platform::ColourSpaceRef& space,
               const std::string& path) {
    // A path reaches here as the request's JSON text held it, "\u0000" included; the system
    // would take it as ending there and write another file, one the parent never named.
    if (path.find('\0') != std::string::npos) {
        return;
    }
    constexpr double kDumpQuality = 0.85;
    std::vector<std::uint8_t> jpeg;
    try {
        jpeg = encodeJPEG(pixels, {0, 0, pixels.width, pixels.height}, 0, kDumpQuality, space);
    } catch (...) {
        return;
    }
    // Non-blocking, so a path naming a pipe nobody reads fails at once instead of holding up
    // the grab; for a regular file it changes nothing. Not truncated on opening: what was opened
    // is checked first, and the reply stream (or the requests) must never be written into.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        return;
    }
    if (!isStandardStream(fd)) {
        struct stat st {};
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (!regular || ::ftruncate(fd, 0) == 0) {
            writeAll(fd, jpeg.data(), jpeg.size());
        }
    }
    ::close(fd);
}

}  // namespace kelm
