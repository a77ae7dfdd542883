/*
 * Keeps one grant as a short text file: a token line, a size line and an optional note. `save` and
 * `load` share this format and the `plausibleToken` rule, so a change to either must be made on
 * both sides. `save` throws on failure, while `load` treats an unreadable or odd file as no grant.
 * A new grant is written in full to a temporary file beside the old one and then renamed over it.
 */
#include "platform/wayland/portal_grant_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/platform_error.h"
#include "platform/wayland/window_source.h"

namespace kelm::platform::wayland::portal {

namespace {

constexpr const char* kFileName = "screencast-grant";
// `load` rejects anything larger. What `save` writes stays far below, as a token has at most 1024
// characters.
constexpr std::size_t kMaxFileBytes = 4096;

// `error` is a positive errno, negated for the exception's code. The text names paths and reasons,
// not the token.
[[noreturn]] void fail(const std::string& what, int error) {
    throw PlatformError(
        kWaylandErrorDomain, -error,
        "Could not store the screen-sharing grant: " + what + " (" + std::strerror(error) + ").");
}

// The line that follows the size when it was measured from a frame.
constexpr const char* kSizeFromFrames = "measured-from-frames";

// A token goes on one line of the file; the portal's are UUIDs.
bool plausibleToken(const std::string& token) {
    if (token.empty() || token.size() > 1024) {
        return false;
    }
    for (const char c : token) {
        // Only '!' to '~' pass. `load` splits the file at whitespace, so a space or newline in the
        // token would shift every field after it.
        if (c <= ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

// Creates each missing folder on the way with mode 700 and insists that the last one is a
// real folder of this user that nobody else can enter.
void makePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::path path;
    for (const auto& part : folder) {
        path /= part;
        // EEXIST says only that the name is taken, by whatever kind of entry; the lstat below
        // settles it for the last part.
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            fail("cannot create " + path.string(), errno);
        }
    }
    struct stat status {};
    // lstat does not follow a link in the last place, so a link to a folder fails the S_ISDIR
    // test.
    if (lstat(folder.c_str(), &status) != 0) {
        fail("cannot look at " + folder.string(), errno);
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
        fail(folder.string() + " is not a folder of this user", EPERM);
    }
    // An existing folder with mode 0755 has 0755 & 077 = 055, so it is narrowed to 0700 rather
    // than refused.
    if ((status.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
        fail("cannot make " + folder.string() + " private", errno);
    }
}

}  // namespace

// `file_` is built from the member, not from the parameter, which has been moved from by then;
// this needs `folder_` to stay declared first.
GrantStore::GrantStore(std::filesystem::path folder)
    : folder_(std::move(folder)), file_(folder_ / kFileName) {}

std::optional<std::filesystem::path> GrantStore::defaultFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::filesystem::path(state) / "kelm-viewer-grab";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        // Without a usable HOME, the home folder comes from the user database.
        const passwd* entry = getpwuid(geteuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(home) / ".local" / "state" / "kelm-viewer-grab";
}

std::optional<StoredGrant> GrantStore::load() const {
    const int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    std::string text;
    // The checks look at the open descriptor, so they hold for the very file that is read, even if
    // the name is replaced meanwhile.
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
        (status.st_mode & 077) == 0 && status.st_size <= static_cast<off_t>(kMaxFileBytes)) {
        // One byte above the limit: a file that grew after fstat fills 4097 bytes and is dropped
        // below.
        char buffer[kMaxFileBytes + 1];
        ssize_t got = 0;
        std::size_t total = 0;
        while (total < sizeof buffer &&
               (got = read(fd, buffer + total, sizeof buffer - total)) > 0) {
            total += static_cast<std::size_t>(got);
        }
        if (got >= 0 && total <= kMaxFileBytes) {
            text.assign(buffer, total);
        }
    }
    close(fd);

    std::istringstream lines(text);
    std::string tokenKey;
    std::string sizeKey;
    StoredGrant grant;
    // Accepts for example "token abc", then "size 1280 720". An empty `text`, left by a failed
    // check or read, fails at the first word.
    if (!(lines >> tokenKey >> grant.restoreToken >> sizeKey >> grant.width >> grant.height) ||
        tokenKey != "token" || sizeKey != "size" || !plausibleToken(grant.restoreToken) ||
        grant.width < 0 || grant.height < 0) {
        return std::nullopt;
    }
    std::string note;
    // At most one further word may follow, and it must be the known note.
    if (lines >> note) {
        if (note != kSizeFromFrames || lines >> note) {
            return std::nullopt;
        }
        grant.sizeFromFrames = true;
    }
    return grant;
}

void GrantStore::save(const StoredGrant& grant) const {
    if (!plausibleToken(grant.restoreToken)) {
        fail("the portal's token is not one line of text", EINVAL);
    }
    makePrivateFolder(folder_);
    const std::string text = "token " + grant.restoreToken + "\nsize " +
                             std::to_string(grant.width) + " " + std::to_string(grant.height) +
                             "\n" +
                             (grant.sizeFromFrames ? std::string(kSizeFromFrames) + "\n" : "");
    // A name of this process's own, so two helpers saving at once do not write one file.
    const std::filesystem::path temporary =
        folder_ / (std::string(".") + kFileName + "." + std::to_string(getpid()));
    // A leftover from an earlier process with the same pid would make O_EXCL fail.
    unlink(temporary.c_str());
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        fail("cannot create " + temporary.string(), errno);
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t wrote = write(fd, text.data() + written, text.size() - written);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            const int error = wrote < 0 ? errno : EIO;
            close(fd);
            unlink(temporary.c_str());
            fail("cannot write " + temporary.string(), error);
        }
        written += static_cast<std::size_t>(wrote);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool synced = fsync(fd) == 0;
    // Saved now because close may overwrite errno.
    const int syncError = errno;
    const bool closed = close(fd) == 0;
    if (!synced || !closed) {
        const int error = synced ? errno : syncError;
        unlink(temporary.c_str());
        fail("cannot write " + temporary.string(), error);
    }
    // Both names are in one folder, hence on one file system, which rename needs to replace the
    // file in one step.
    if (rename(temporary.c_str(), file_.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        fail("cannot replace " + file_.string(), error);
    }
    // The rename itself survives a crash only once the folder is on disk.
    const int folderFd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failure here is ignored: the new grant is already in place.
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
}

void GrantStore::forget() const {
    unlink(file_.c_str());
}

}  // namespace kelm::platform::wayland::portal
