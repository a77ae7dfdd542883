#pragma once

#include <memory>
#include <string>

#include "media/asset.h"
#include "media/reader.h"
#include "media/writer.h"

namespace kelm::media {

// Where assets, writer inputs and writers come from. Tests wrap it to inject faults.
class Media {
  public:
    virtual ~Media() = default;
    // Opens a local file; fails with MediaError when it cannot be read as media.
    virtual std::shared_ptr<Asset> openAsset(const std::string& path) = 0;
    // An input not yet attached to a writer. The hint says what its samples hold.
    virtual std::shared_ptr<WriterInput> makeWriterInput(
        MediaType type, std::shared_ptr<const FormatDescription> hint) = 0;
    // A writer of an MPEG-4 file at path; the file is created when writing starts. Its failures
    // call the file name, which may differ from path while the file is written under another.
    virtual std::shared_ptr<Writer> makeWriter(const std::string& path,
                                               const std::string& name) = 0;
};

// The media layer of this machine, on libavformat.
Media& libavMedia();

}  // namespace kelm::media
