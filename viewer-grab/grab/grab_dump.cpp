#include "grab/grab_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include "grab/jpeg_encoder.h"
#include "runtime/write_all.h"

namespace kelm {

void writeDump(const Pixels& pixels, const platform::ColourSpaceRef& space,
               const std::string& path) {
    constexpr double kDumpQuality = 0.85;
    std::vector<std::uint8_t> jpeg;
    try {
        jpeg = encodeJPEG(pixels, {0, 0, pixels.width, pixels.height}, 0, kDumpQuality, space);
    } catch (...) {
        return;
    }
    // Non-blocking, so a path naming a pipe nobody reads fails at once instead of holding up
    // the grab; for a regular file it changes nothing.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        return;
    }
    writeAll(fd, jpeg.data(), jpeg.size());
    ::close(fd);
}

}  // namespace kelm
