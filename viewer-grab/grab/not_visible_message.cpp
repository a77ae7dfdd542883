/*
 * Builds the sentence that reports a failed search: the frame's source, size and scale, the sizes
 * looked for, and the first few reasons for rejection.
 */
#include <algorithm>

#include "base/decimal_text.h"
#include "grab/grab.h"

namespace kelm {

std::string notVisibleMessage(const std::string& source, std::int64_t width, std::int64_t height,
                              double scale, const std::vector<PixelSize>& candidates,
                              const std::vector<std::string>& rejections) {
    constexpr std::size_t kRejectionsShown = 6;
    std::string message = "The composition is not fully visible in the viewer (" + source +
                          " frame " + std::to_string(width) + "x" + std::to_string(height) +
                          " at " + decimalText(scale) + "x, looked for ";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        message += (i == 0 ? "" : ", ") + std::to_string(candidates[i].width) + "x" +
                   std::to_string(candidates[i].height);
    }
    // Of nine rejections the first six are listed and the other three dropped without a mark; with
    // none, the text closes right after the sizes.
    const std::size_t shown = std::min(rejections.size(), kRejectionsShown);
    for (std::size_t i = 0; i < shown; ++i) {
        message += "; " + rejections[i];
    }
    return message + ").";
}

}  // namespace kelm
