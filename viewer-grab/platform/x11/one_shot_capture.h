#pragma once

// The one-shot captures (listings, images, screenshots) on the shared connection.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/thread_safety.h"
#include "platform/content.h"
#include "platform/image.h"
#include "platform/stream.h"
#include "platform/x11/compose/frame_renderer.h"
#include "platform/x11/compose/window_composer.h"
#include "platform/x11/connection/connection.h"
#include "platform/x11/pixels/frame_shelf.h"
#include "platform/x11/windows/monitors.h"
#include "platform/x11/windows/scene.h"
#include "platform/x11/windows/shared_listing.h"
#include "platform/x11/windows/window_list.h"
#include "runtime/byte_pool.h"

namespace kelm::platform::x11 {

// Whether frames of this configuration can be made here: BGRA pixels, of a size X can address.
bool renderable(const StreamConfiguration& configuration);

// One connection with its compositor, used by the one-shot services of the platform.
class OneShotCapture {
  public:
    // With `blockAhead`, an image block the size of the screen starts being mapped as soon as
    // the server has greeted us, beside the rest of the set-up: most of what the first image
    // of a fresh process waits for.
    static std::shared_ptr<OneShotCapture> open(const std::string& displayName,
                                                std::chrono::milliseconds greetLimit = kStallLimit,
                                                bool blockAhead = false);

    Connection& connection() { return *connection_; }
    bool broken() const { return connection_->broken(); }
    bool stalled() const { return connection_->stalled(); }
    bool silentFor(std::chrono::steady_clock::duration quiet) const {
        return connection_->silentFor(quiet);
    }
    // A round trip: false when the server is gone.
    bool ping();
    // The windows that show, front to back, with the monitors and the scale, from a listing
    // shared with the callers that overlap this one (see SharedListing).
    ScreenListing windowsOnScreen() EXCLUDES(manyRequests_) {
        return listing_.onScreen(*connection_, connection_, manyRequests_);
    }
    // The monitors and the scale alone, for a caller that lists nothing or lists otherwise.
    ScreenListing screenFacts() { return listing_.facts(*connection_, connection_); }
    // x11::locateAgain, one caller at a time and never beside a listing: like a listing, it
    // asks a few requests of each window, whose answers pile up in libxcb when many callers ask
    // at once (see SharedListing).
    std::optional<std::vector<TopLevel>> locateAgain(const std::vector<TopLevel>& listed)
        EXCLUDES(manyRequests_);
    // Makes, ahead of the first image of the whole screen, what every image reuses: the
    // compositor's state on both sides and an image block the size of the screen. Returns once
    // all of it is made. When `imageAsked`, a capture already waits for its first image: making
    // the compositor's state beside it would only hold it up on the same server, so that image
    // makes what it needs as it goes, with bands of at most WindowComposer::kBandBytes (each page
    // of a band's shared memory costs a fault on both sides at its first use), and
    // prepareAfterFirstImage makes the rest.
    void prepare(bool imageAsked = false);
    // A moment after the first image (or after a while without one): makes what prepare left
    // to it, and has the windows redirected, so that windows covered later still show whole.
    // Until then the windows are read from the screen where they show whole (see WindowComposer),
    // and images of a 5K screen come in more, smaller bands. Both are server work that any
    // request to it waits for (redirecting has the server copy each window into a pixmap of its
    // own: hundreds of milliseconds on a 5K screen), which neither a grab that follows the
    // first closely nor a helper that only ever makes one grab should pay for.
    void prepareAfterFirstImage();
    // Keeps memory shared with the server, the size of the screen and mapped on both sides,
    // into which the server then composes each image: the image is read where the server wrote
    // it, in one round trip. It takes the place of the image block that prepare made. An image
    // asked for while another holds that memory comes through the bands as before. Mapping it
    // keeps the server busy for a while (a quarter second for a 5K screen here), so it is done
    // in steps, each only once no image has been asked for in the last kQuietBeforeStep.
    void prepareImageMemory();
    static constexpr std::chrono::milliseconds kQuietBeforeStep{100};

    // An image of exactly the given windows (bottom to top) in the area, in the screen's own
    // layout and colour space; nothing when the server gives none.
    ImageRef image(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop);

    // A frame buffer the server can write into directly (see BgraBuffer::shared), the last
    // one again once nobody holds it (see FrameShelf).
    std::shared_ptr<BgraBuffer> frameBuffer(std::int64_t width, std::int64_t height);

    // Has the windows redirected, watching those given, for a stream that reads them on a
    // connection of its own; and whether what it reads of them is drawn (see UndrawnParts).
    void redirect(const std::vector<const TopLevel*>& watched) {
        renderer_.composer().redirect(watched);
    }
    bool awaitDrawn(const PixelArea& area, const std::vector<const TopLevel*>& windows) {
        return renderer_.composer().awaitDrawn(area, windows);
    }

    // A BGRA frame in sRGB of the windows in the area (see FrameRenderer).
    bool render(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                BgraBuffer& into);

  private:
    OneShotCapture(std::shared_ptr<Connection> connection, std::shared_ptr<runtime::BytePool> pool);

    // Composes an empty strip of the screen's width, in the bands images of the whole screen
    // use.
    void composeStrip();
    std::size_t bandBytesFor(std::size_t blockBytes) const;
    // The memory prepareImageMemory keeps, when it holds `bytes` and no image holds it.
    std::shared_ptr<BgraBuffer> imageMemory(std::size_t bytes);

    std::shared_ptr<Connection> connection_;
    SharedListing listing_;
    // Held by whoever asks a request or more of every window: a listing, a locating.
    Mutex manyRequests_;
    FrameRenderer renderer_;
    // The images' memory until prepareImageMemory has made theirs.
    std::shared_ptr<runtime::BytePool> pool_;
    // One-shot frames, and the memory the server composes images into once it is made.
    std::shared_ptr<FrameShelf> frames_;
    // Images use small bands until prepareAfterFirstImage has made the compositor's state.
    std::atomic<bool> smallBands_{false};
    Mutex imageLock_;
    std::condition_variable imageMade_;
    bool firstImageMade_ GUARDED_BY(imageLock_) = false;
    // When the latest image was asked for or made.
    std::atomic<std::chrono::steady_clock::time_point> lastImage_{};
};

}  // namespace kelm::platform::x11
