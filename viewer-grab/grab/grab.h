#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/pixels.h"
#include "base/thread_safety.h"
#include "capture/capture.h"
#include "finder/composition_finder.h"
#include "grab/candidate_sizes.h"
#include "runtime/clock.h"

namespace kelm {

// What a grab request leaves out: the longest edge of the image in pixels, and the JPEG quality.
inline constexpr std::int64_t kDefaultMaxEdge = 1600;
inline constexpr double kDefaultQuality = 0.9;

struct GrabRequest {
    platform::ProcessId pid = 0;
    std::vector<RequestedSize> sizes;  // never empty
    std::int64_t maxEdge = kDefaultMaxEdge;
    double quality = kDefaultQuality;
    std::optional<std::string> dumpPath;
};

// Milliseconds of each stage, rounded to one decimal.
struct GrabTimings {
    double capture = 0;
    double find = 0;
    double encode = 0;
    double total = 0;
};

struct GrabResult {
    std::vector<std::uint8_t> jpeg;
    Rect rect;  // in the pixels of a whole-display frame
    double scale = 0;
    std::string source;  // "region", "stream", "screenshot" or "windows"
    GrabTimings ms;
    // Only on the full path of a grab that asked for a dump.
    std::optional<std::vector<std::string>> rejected;
};

// Serves grab requests on the one capture object: the region shortcut when the remembered
// placement still holds, else a whole frame searched afresh. The service owns the one finder,
// and with it the placement that the next grab's shortcut tests.
//
// Grabs may overlap. They capture and encode in parallel, but their use of the finder is
// serialised by finderLock_, so each sees one consistent placement and reads the rejections of
// its own search. The lock is never held while capturing, and never together with the capture
// object's own lock.
class GrabService {
  public:
    explicit GrabService(std::shared_ptr<Capture> capture) : capture_(std::move(capture)) {}

    // Throws GrabFailure (or a platform error passed on by the capture).
    GrabResult grab(const GrabRequest& request) EXCLUDES(finderLock_);

    // What the latest whole-frame search turned down, one text per candidate.
    std::vector<std::string> lastRejections() EXCLUDES(finderLock_);

  private:
    // Both capture with the window list `listing` holds, or keep the one they ask for in it.
    std::optional<GrabResult> regionShortcut(const GrabRequest& request, Instant start,
                                             GrabListing& listing);
    GrabResult fullPath(const GrabRequest& request, Instant start, GrabListing& listing);

    std::shared_ptr<Capture> capture_;
    Mutex finderLock_;
    CompFinder finder_ GUARDED_BY(finderLock_);
};

// The sentence of a grab that found nothing, naming the frame, the sizes looked for and the
// first six rejections.
std::string notVisibleMessage(const std::string& source, std::int64_t width, std::int64_t height,
                              double scale, const std::vector<PixelSize>& candidates,
                              const std::vector<std::string>& rejections);

}  // namespace kelm
