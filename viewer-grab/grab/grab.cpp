/*
 * Serves a grab by capturing pixels, locating the wanted rectangle in them and encoding it as
 * JPEG. It first tries a capture of the remembered placement alone, and falls back to a search of
 * the whole frame when that yields nothing. Both paths share one start time and one window
 * listing, and take the finder's lock only around finder calls, so overlapping grabs can capture
 * and encode side by side.
 */
#include "grab/grab.h"

#include "base/rounded.h"
#include "grab/encode/jpeg_encoder.h"
#include "grab/grab_dump.h"
#include "runtime/clock.h"

namespace kelm {
namespace {

// c, f and e are the unrounded milliseconds from the start to the end of capturing, finding
// and encoding; each stage is taken as a difference before rounding.
GrabTimings timings(double c, double f, double e) {
    // The rounded stages need not add up to the total: ends at 10.04, 20.08 and 30.12 give 10.0
    // three times, but a total of 30.1.
    return {rounded(c), rounded(f - c), rounded(e - f), rounded(e)};
}

}  // namespace

GrabResult GrabService::grab(const GrabRequest& request) {
    const Instant start = now();
    // A region check that fails is followed by the whole frame at once: its windows are still
    // those just listed, and only where they are now is read again.
    GrabListing listing;
    // A dump needs the whole frame and the search's rejections, which the shortcut does not
    // produce.
    if (!request.dumpPath) {
        if (auto result = regionShortcut(request, start, listing)) {
            return std::move(*result);
        }
    }
    return fullPath(request, start, listing);
}

std::vector<std::string> GrabService::lastRejections() {
    MutexLock guard(finderLock_);
    return finder_.rejections();
}

// An empty result means no placement is remembered, no region frame came back or the placement no
// longer holds; the caller then takes the full path. Failures that throw do not fall back.
std::optional<GrabResult> GrabService::regionShortcut(const GrabRequest& request, Instant start,
                                                      GrabListing& listing) {
    std::optional<Rect> remembered;
    {
        MutexLock guard(finderLock_);
        remembered = finder_.lastRect();
    }
    if (!remembered) {
        return std::nullopt;
    }
    std::optional<WindowServerFrame> region =
        capture_->windowServerFrame(request.pid, remembered, &listing);
    if (!region) {
        return std::nullopt;
    }
    const double c = milliseconds(start);
    return region->frame.read(
        [&](const Pixels& pixels,
            const platform::ColourSpaceRef& space) -> std::optional<GrabResult> {
            const std::vector<PixelSize> sizes = candidateSizes(request.sizes, region->scale);
            std::optional<Rect> held;
            {
                MutexLock guard(finderLock_);
                // The lock was released during the capture, so another grab may have used the
                // finder since. What gets encoded is therefore the rectangle returned here, in
                // region pixels, not `remembered`.
                held = finder_.lastHolds(pixels, region->origin, sizes);
            }
            if (!held) {
                return std::nullopt;
            }
            const double f = milliseconds(start);
            GrabResult result;
            result.jpeg = encodeJPEG(pixels, *held, request.maxEdge, request.quality, space);
            const double e = milliseconds(start);
            // Reported where it was remembered: in the full frame, not in the region.
            result.rect = {held->x + region->origin.x, held->y + region->origin.y, held->width,
                           held->height};
            result.scale = region->scale;
            result.source = "region";
            result.ms = timings(c, f, e);
            return result;
        });
}

GrabResult GrabService::fullPath(const GrabRequest& request, Instant start, GrabListing& listing) {
    CapturedFrame captured = capture_->frame(request.pid, &listing);
    const double c = milliseconds(start);
    // The candidate sizes depend on the scale of the captured frame, so they can only be worked
    // out after the capture.
    const std::vector<PixelSize> sizes = candidateSizes(request.sizes, captured.scale);
    return captured.frame.read([&](const Pixels& pixels, const platform::ColourSpaceRef& space) {
        if (request.dumpPath) {
            // Written before the search, so a grab that finds nothing has still attempted its
            // dump. The time it takes counts towards the find stage.
            writeDump(pixels, space, *request.dumpPath);
        }
        std::optional<Placement> found;
        std::vector<std::string> rejections;
        {
            MutexLock guard(finderLock_);
            found = finder_.find(pixels, sizes);
            // Read under the same lock as the search; otherwise another grab's search could
            // replace them first.
            rejections = finder_.rejections();
        }
        if (!found) {
            throw GrabFailure::notFound(notVisibleMessage(
                captured.source, pixels.width, pixels.height, captured.scale, sizes, rejections));
        }
        const double f = milliseconds(start);
        GrabResult result;
        result.jpeg = encodeJPEG(pixels, found->rect, request.maxEdge, request.quality, space);
        const double e = milliseconds(start);
        result.rect = found->rect;
        result.scale = captured.scale;
        result.source = captured.source;
        result.ms = timings(c, f, e);
        if (request.dumpPath) {
            result.rejected = std::move(rejections);
        }
        return result;
    });
}

}  // namespace kelm
