#pragma once

// Where the helper keeps the portal's grant between runs: the restore token of the window a
// person chose, and the size it streamed at. The token stands for a permission, so it lives in
// a folder of ours that only the user can enter (mode 700), in a file only the user can read
// (mode 600), replaced atomically (a new file renamed over the old one, so a reader sees the
// old grant or the new, never half of one), and it is never logged.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kelm::platform::wayland::portal {

struct StoredGrant {
    std::string restoreToken;
    std::int64_t width = 0;
    std::int64_t height = 0;
    // The portal did not say the window's size: it was measured from a frame of its stream.
    bool sizeFromFrames = false;

    friend bool operator==(const StoredGrant&, const StoredGrant&) = default;
};

class GrantStore {
  public:
    // The store in `folder`, which it creates (mode 700) when it first writes.
    explicit GrantStore(std::filesystem::path folder);

    // $XDG_STATE_HOME/kelm-viewer-grab when XDG_STATE_HOME is an absolute path, else
    // ~/.local/state/kelm-viewer-grab; nothing when neither can be found.
    static std::optional<std::filesystem::path> defaultFolder();

    // The stored grant; nothing when none is stored or the file is not one this store wrote
    // (another owner, a link, readable by others, malformed).
    std::optional<StoredGrant> load() const;
    // Replaces the stored grant. Throws PlatformError when it cannot be stored safely.
    void save(const StoredGrant& grant) const;
    // Deletes the stored grant, if any.
    void forget() const;

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
};

}  // namespace kelm::platform::wayland::portal
