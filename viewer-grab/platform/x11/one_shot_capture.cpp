// The one-shot captures (listings, images, screenshots) on the shared connection.
#include "platform/x11/one_shot_capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/x11/connection/xcb_reply.h"
#include "platform/x11/pixels/pixel_layout.h"

namespace kelm::platform::x11 {

bool renderable(const StreamConfiguration& configuration) {
    return configuration.width > 0 && configuration.height > 0 &&
           configuration.width <= kLargestCoordinate &&
           configuration.height <= kLargestCoordinate &&
           configuration.pixelFormat == kPixelFormatBGRA;
}

namespace {

std::size_t screenBlockBytes(const xcb_screen_t& screen, const ScreenFormat& format) {
    return static_cast<std::size_t>(rowBytes(format, screen.width_in_pixels) *
                                    screen.height_in_pixels);
}

}  // namespace

std::shared_ptr<OneShotCapture> OneShotCapture::open(const std::string& displayName,
                                                     std::chrono::milliseconds greetLimit,
                                                     bool blockAhead) {
    auto pool = std::make_shared<runtime::BytePool>();
    Connection::Greeted greeted;
    if (blockAhead) {
        greeted = [&pool](const xcb_screen_t& screen, const ScreenFormat& format) {
            pool->prepare(screenBlockBytes(screen, format));
        };
    }
    auto connection = Connection::open(displayName, greetLimit, greeted);
    if (!connection) {
        return nullptr;
    }
    return std::shared_ptr<OneShotCapture>(
        new OneShotCapture(std::move(connection), std::move(pool)));
}

OneShotCapture::OneShotCapture(std::shared_ptr<Connection> connection,
                               std::shared_ptr<runtime::BytePool> pool)
    : connection_(std::move(connection)),
      renderer_(connection_),
      pool_(std::move(pool)),
      frames_(std::make_shared<FrameShelf>(connection_)) {}

std::optional<std::vector<TopLevel>> OneShotCapture::locateAgain(
    const std::vector<TopLevel>& listed) {
    MutexLock guard(manyRequests_);
    return x11::locateAgain(*connection_, listed);
}

bool OneShotCapture::ping() {
    xcb_connection_t* c = connection_->get();
    return reply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c)) != nullptr && !broken();
}

void OneShotCapture::prepare(bool imageAsked) {
    // The image block is mapped beside the rest, on a thread of its own and outside the
    // compositor's lock, unless that began at the greeting already: an image asked for
    // meanwhile is composed at once and then waits only for this block, which it would
    // otherwise have to map itself.
    pool_->prepare(screenBlockBytes(connection_->screen(), connection_->format()));
    smallBands_ = imageAsked;
    if (!imageAsked) {
        composeStrip();
    }
    renderer_.colourSpace();
    pool_->awaitPrepared();
}

void OneShotCapture::prepareAfterFirstImage() {
    // A capture that asked for no image (a status, a stream) leaves it to a later one.
    constexpr auto kFirstImageWait = std::chrono::seconds(2);
    // Long enough for a helper that makes only one grab to end first, and for a parent's grab
    // that follows its first at once; a later one would rather find the bands grown.
    constexpr auto kLaterWork = std::chrono::milliseconds(250);
    {
        const auto deadline = std::chrono::steady_clock::now() + kFirstImageWait;
        MutexLock guard(imageLock_);
        while (!firstImageMade_ &&
               guard.waitUntil(imageMade_, deadline) == std::cv_status::no_timeout) {
        }
    }
    std::this_thread::sleep_for(kLaterWork);
    if (smallBands_) {
        composeStrip();
        smallBands_ = false;
    }
    renderer_.composer().redirect();
    prepareImageMemory();
}

void OneShotCapture::prepareImageMemory() {
    const xcb_screen_t& screen = connection_->screen();
    const PixelArea whole{0, 0, screen.width_in_pixels, screen.height_in_pixels};
    const auto memory = frames_->take(whole.width, whole.height);
    if (memory->segment() == nullptr) {
        return;  // no shared memory: images keep coming through the bands
    }
    // Each page's first use costs a fault on either side. The server has every page written
    // as it composes nothing over a growing part of the screen, step by step while no images
    // are asked for, so that a parent's grabs that follow each other closely never wait for
    // it and any other waits for one step at most; until all is ready, images come through
    // the bands into the kept block. Ours are mapped after.
    constexpr std::int32_t kSteps = 8;
    for (std::int32_t step = 1; step <= kSteps; ++step) {
        for (auto quiet = std::chrono::steady_clock::now() - lastImage_.load();
             quiet < kQuietBeforeStep;
             quiet = std::chrono::steady_clock::now() - lastImage_.load()) {
            std::this_thread::sleep_for(kQuietBeforeStep - quiet);
        }
        const PixelArea part{0, 0, whole.width, whole.height * step / kSteps};
        if (part.height > 0 && !renderer_.composer().composeInto(part, {}, *memory->segment())) {
            return;
        }
    }
    memory->segment()->mapAll();
    pool_->keepNone();
}

std::shared_ptr<BgraBuffer> OneShotCapture::imageMemory(std::size_t bytes) {
    const xcb_screen_t& screen = connection_->screen();
    auto memory = frames_->takeKept(screen.width_in_pixels, screen.height_in_pixels);
    if (!memory || memory->segment() == nullptr || memory->segment()->size() < bytes) {
        return nullptr;
    }
    return memory;
}

std::size_t OneShotCapture::bandBytesFor(std::size_t blockBytes) const {
    const std::size_t bands = WindowComposer::bandBytesFor(blockBytes);
    return smallBands_ ? std::min(bands, WindowComposer::kBandBytes) : bands;
}

void OneShotCapture::composeStrip() {
    const xcb_screen_t& screen = connection_->screen();
    const std::int64_t stride = rowBytes(connection_->format(), screen.width_in_pixels);
    // Composing an empty strip of the screen's width once makes what the compositor keeps on
    // both sides, and has both map the shared memory the bands come through: each page's first
    // use costs a fault. Two bands fill both segments; the rest of the screen would only
    // repeat them, holding up a first image that waits for the compositor meanwhile.
    const std::size_t bandBytes =
        WindowComposer::bandBytesFor(static_cast<std::size_t>(stride * screen.height_in_pixels));
    const std::int64_t bandRows =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(bandBytes) / stride);
    const PixelArea strip{
        0, 0, screen.width_in_pixels,
        static_cast<std::int32_t>(std::min<std::int64_t>(screen.height_in_pixels, 2 * bandRows))};
    renderer_.composer().compose(strip, {}, bandBytes, [](const PixelView& band, std::int64_t) {
        const volatile std::uint8_t* pages = band.data;
        const std::int64_t bytes = band.stride * band.height;
        for (std::int64_t at = 0; at < bytes; at += 4096) {
            (void)pages[at];
        }
    });
}

bool OneShotCapture::render(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                            BgraBuffer& into) {
    // Nobody reads this connection's events: drop them with the errors of earlier captures.
    connection_->drainEvents();
    return renderer_.render(area, bottomToTop, into);
}

std::shared_ptr<BgraBuffer> OneShotCapture::frameBuffer(std::int64_t width, std::int64_t height) {
    return frames_->take(width, height);
}

ImageRef OneShotCapture::image(const PixelArea& area,
                               const std::vector<const TopLevel*>& bottomToTop) {
    auto image = std::make_shared<Image>(describeLayout(connection_->format()));
    image->colourSpace = renderer_.colourSpace();
    lastImage_ = std::chrono::steady_clock::now();
    connection_->drainEvents();
    const std::int64_t stride = rowBytes(connection_->format(), area.width);
    const auto blockBytes = static_cast<std::size_t>(stride * area.height);
    SharedBytes bytes;
    bool made = false;
    if (auto memory = imageMemory(blockBytes)) {
        // Read where the server writes it.
        made = renderer_.composer().composeInto(area, bottomToTop, *memory->segment());
        const std::uint8_t* data = memory->data();
        bytes = SharedBytes(std::move(memory), data, blockBytes);
    } else {
        // Band by band straight into the image's own bytes: only a band's worth is held twice.
        // The bytes are taken once the server has composed the area, which it does only for an
        // area it can hold.
        std::shared_ptr<runtime::BytePool::Block> block;
        made = renderer_.composer().compose(
            area, bottomToTop, bandBytesFor(blockBytes),
            [&](const PixelView& band, std::int64_t firstRow) {
                if (!block) {
                    block = pool_->take(blockBytes);
                }
                std::memcpy(block->data() + firstRow * stride, band.data,
                            static_cast<std::size_t>(band.stride * band.height));
            });
        if (block) {
            const std::uint8_t* data = block->data();
            bytes = SharedBytes(std::move(block), data, blockBytes);
        }
    }
    lastImage_ = std::chrono::steady_clock::now();
    {
        MutexLock guard(imageLock_);
        firstImageMade_ = true;
    }
    imageMade_.notify_all();
    if (!made || !bytes) {
        return nullptr;
    }
    image->width = area.width;
    image->height = area.height;
    image->bytesPerRow = stride;
    image->bytes = std::move(bytes);
    return image;
}

}  // namespace kelm::platform::x11
