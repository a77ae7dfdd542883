#include "partial_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "media/media_error.h"

namespace kelm {

namespace {

constexpr const char* kSuffix = ".kelm-join.part";

std::string cannotWrite(const std::string& output, const std::string& why) {
    return "cannot write " + media::printable(output) + ": " + why;
}

std::string cannotWrite(const std::string& output, int error) {
    return cannotWrite(output, std::generic_category().message(error));
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name too long to take the suffix still gets a partial name of its own, from its hash.
std::string shortenedName(const std::string& name) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char c : name) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("kelm-join-") + hex;
}

}  // namespace

std::string partialPathFor(const std::string& output) {
    const size_t slash = output.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : output.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
    if (1 + name.size() + std::char_traits<char>::length(kSuffix) > NAME_MAX) {
        name = shortenedName(name);
    }
    return folder + "." + name + kSuffix;
}

PartialOutput::PartialOutput(std::string output)
    : output_(std::move(output)), path_(partialPathFor(output_)) {}

PartialOutput::~PartialOutput() {
    if (held_ >= 0) {
        close(held_);
    }
}

std::string PartialOutput::claim() {
    std::lock_guard lock(mutex_);
    // Discarded before it was claimed: the join is ending, and a file made now would outlive it.
    if (discarded_) {
        throw CopyFailure("the joined file was not finished");
    }
    // A join that ends between our opening the file and locking it may have removed it; the
    // name is then opened again. Opened without blocking: a pipe put at the name must not hold
    // the join.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int file =
            open(path_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (file < 0) {
            throw CopyFailure(cannotWrite(output_, errno));
        }
        if (flock(file, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(file);
            if (error == EWOULDBLOCK) {
                throw OutputBusy(cannotWrite(output_, "another join is writing it"));
            }
            throw CopyFailure(cannotWrite(output_, error));
        }
        struct stat locked {};
        struct stat named {};
        if (fstat(file, &locked) == 0 && lstat(path_.c_str(), &named) == 0 &&
            sameFile(locked, named)) {
            if (!S_ISREG(locked.st_mode)) {
                close(file);
                throw CopyFailure(cannotWrite(output_, EEXIST));
            }
            if (locked.st_size == 0) {
                held_ = file;
                return path_;
            }
            // A killed join's leftover, now ours: removed rather than truncated, as truncating
            // would have ext4 write the joined file out when it is closed.
            unlink(path_.c_str());
        }
        close(file);
    }
    throw OutputBusy(cannotWrite(output_, "another join is writing it"));
}

void PartialOutput::whileHeld(const std::function<void()>& create) {
    std::lock_guard lock(mutex_);
    if (discarded_) {
        throw CopyFailure("the joined file was not finished");
    }
    create();
}

void PartialOutput::commit() {
    std::lock_guard lock(mutex_);
    if (held_ < 0 || discarded_) {
        throw CopyFailure("the joined file was not finished");
    }
    if (rename(path_.c_str(), output_.c_str()) != 0) {
        throw CopyFailure(cannotWrite(output_, errno));
    }
    committed_ = true;
}

void PartialOutput::discard() noexcept {
    std::lock_guard lock(mutex_);
    if (held_ >= 0 && !committed_ && !discarded_) {
        unlink(path_.c_str());
    }
    discarded_ = true;
}

}  // namespace kelm
