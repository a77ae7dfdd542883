#pragma once

#include <optional>
#include <utility>

#include "platform/geometry.h"

namespace kelm {

// A capture shows the display that holds most of an application's main window. The capture
// target and the window-server frame learn of windows and displays from different services,
// and choose by these same rules.

// Windows this wide or narrower (in points) never count as an application's main window.
inline constexpr double kMainWindowMinimumWidth = 200;

// The earliest of the largest: items are offered in the platform's order, and a later one
// replaces the choice only when it measures strictly more, so a tie keeps the earlier one.
template <typename Item>
class EarliestLargest {
  public:
    // The first item offered is chosen, whatever it measures.
    EarliestLargest() = default;
    // Only an item measuring more than `floor` is chosen.
    explicit EarliestLargest(double floor) : largest_(floor), floored_(true) {}

    void offer(Item item, double measure) {
        if ((!chosen_ && !floored_) || measure > largest_) {
            chosen_ = std::move(item);
            largest_ = measure;
        }
    }

    const std::optional<Item>& chosen() const { return chosen_; }

  private:
    std::optional<Item> chosen_;
    double largest_ = 0;
    bool floored_ = false;
};

// Offers one of the application's windows on the normal layer: its main window is the largest
// by area of those wider than kMainWindowMinimumWidth.
template <typename Item>
void offerMainWindow(EarliestLargest<Item>& main, Item window, const platform::PointRect& frame) {
    if (frame.width > kMainWindowMinimumWidth) {
        main.offer(std::move(window), frame.area());
    }
}

// Offers a display: the capture's is the one sharing the largest area with the main window
// (the earliest on a tie, also when none meets it).
template <typename Item>
void offerDisplay(EarliestLargest<Item>& display, Item item, const platform::PointRect& frame,
                  const platform::PointRect& mainWindow) {
    display.offer(std::move(item), platform::overlap(frame, mainWindow));
}

}  // namespace kelm
