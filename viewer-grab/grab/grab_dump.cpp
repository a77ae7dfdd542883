#include "grab/grab_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "grab/jpeg_encoder.h"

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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    std::size_t done = 0;
    while (done < jpeg.size()) {
        const ssize_t n = ::write(fd, jpeg.data() + done, jpeg.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace kelm
