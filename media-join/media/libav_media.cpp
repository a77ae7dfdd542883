/*
 * Binds the abstract Media factory to the libav classes. The factory object keeps no state: each
 * call builds a new asset, input or writer, which the caller shares ownership of.
 */
#include <mutex>

#include "media/av_asset.h"
#include "media/av_support.h"
#include "media/av_writer.h"
#include "media/media.h"

namespace kelm::media {

namespace {

class LibavMedia final : public Media {
  public:
    std::shared_ptr<Asset> openAsset(const std::string& path) override {
        return std::make_shared<av::AvAsset>(path);
    }

    std::shared_ptr<WriterInput> makeWriterInput(
        MediaType type, std::shared_ptr<const FormatDescription> hint) override {
        // A hint that is not an AvFormatDescription becomes null in the cast, just as an absent
        // one does.
        return std::make_shared<av::AvWriterInput>(
            type, std::dynamic_pointer_cast<const av::AvFormatDescription>(std::move(hint)));
    }

    std::shared_ptr<Writer> makeWriter(const std::string& path, const std::string& name) override {
        return std::make_shared<av::AvWriter>(path, name);
    }
};

}  // namespace

Media& libavMedia() {
    // libav would otherwise print its own warnings; every failure reaches the user as one line.
    static std::once_flag quiet;
    // The log level is global to the process, so this silences libav for other users of it too.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    static LibavMedia media;
    return media;
}

}  // namespace kelm::media
