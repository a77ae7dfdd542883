#pragma once

#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "media/media.h"
#include "media/serial_queue.h"

namespace kelm {

// A copy whose sample the writer refused ends with this failure.
inline constexpr std::string_view kWritingStoppedEarly = "writing stopped early";

// Moves every sample of one track, as stored, from a reader over its file to a writer input.
class TrackCopy {
  public:
    // Finds the first track of type in asset and prepares a pass-through reader for it and a
    // matching, still unattached writer input. Throws CopyFailure(missing) when the asset has no
    // usable track of that type, or the media layer's error.
    TrackCopy(media::Media& media, media::Asset& asset, media::MediaType type,
              const std::string& missing);

    // Pumps on queue whenever the input is ready. The reader, the writer and the writer's
    // session must have been started. The future ends once the input is marked finished.
    std::future<void> copy(media::SerialQueue& on);

    media::Reader& reader() const { return *reader_; }
    const std::shared_ptr<media::WriterInput>& input() const { return input_; }

  private:
    struct Parts;
    static Parts prepare(media::Media& media, media::Asset& asset, media::MediaType type,
                         const std::string& missing);
    explicit TrackCopy(Parts parts);
    void pump(std::promise<void>& done);

    const std::shared_ptr<media::Reader> reader_;
    const std::shared_ptr<media::TrackOutput> output_;
    const std::shared_ptr<media::WriterInput> input_;
};

}  // namespace kelm
