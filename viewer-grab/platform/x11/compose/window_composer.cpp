// The server composing chosen windows into images, band by band or into shared memory.
#include "platform/x11/compose/window_composer.h"

#include <xcb/composite.h>
#include <xcb/render.h>
#include <xcb/shm.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>

#include "platform/x11/connection/xcb_reply.h"
#include "platform/x11/windows/area.h"
#include "platform/x11/windows/frame_holds_client.h"

namespace kelm::platform::x11 {

namespace {

// The paths through the scratch pixmap draw once and do not call confirmNamed afterwards, so they
// have the windows' names checked before drawing.
constexpr auto kCheckedFirst = WindowSources::Naming::checkedFirst;

}  // namespace

WindowComposer::WindowComposer(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)), undrawn_(connection_) {}

// The flush comes last so that the requests to free the pixmap and the context leave the client's
// buffer even if nothing else is sent on this connection.
WindowComposer::~WindowComposer() {
    xcb_connection_t* c = connection_->get();
    bands_ = {};
    if (scratch_ != 0) {
        xcb_free_pixmap(c, scratch_);
    }
    if (gc_ != 0) {
        xcb_free_gc(c, gc_);
    }
    xcb_flush(c);
}

void WindowComposer::makeGc() {
    if (gc_ == 0) {
        // Usable on every drawable of the screen's depth. No exposure events for copies: nobody
        // would read them.
        xcb_connection_t* c = connection_->get();
        gc_ = xcb_generate_id(c);
        // Values go in the order of the mask bits: foreground first, then graphics exposures.
        // Foreground 0 is what copyWindows clears the scratch pixmap with.
        const std::uint32_t values[] = {0, 0};
        xcb_create_gc(c, gc_, connection_->root(), XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES,
                      values);
    }
}

// Makes sure that gc_ exists and that scratch_ is at least as large as the area. The pixmap grows
// and does not shrink, so what it holds beyond the area is left over from earlier drawings and
// must not be read.
bool WindowComposer::prepareScratch(const PixelArea& area) {
    xcb_connection_t* c = connection_->get();
    makeGc();
    if (scratch_ != 0 && scratchWidth_ >= area.width && scratchHeight_ >= area.height) {
        return true;
    }
    if (scratch_ != 0) {
        xcb_free_pixmap(c, scratch_);
        scratch_ = 0;
    }
    // Each side keeps the larger of old and new: after 800x600, an area of 600x900 gives 800x900,
    // and both sizes then fit without another allocation.
    const std::int32_t width = std::max(area.width, scratchWidth_);
    const std::int32_t height = std::max(area.height, scratchHeight_);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // The creation is checked, at the cost of a round trip, so that scratch_ does not name a
    // pixmap the server had no memory for.
    if (check(c, xcb_create_pixmap_checked(c, connection_->format().depth, pixmap,
                                           connection_->root(), static_cast<std::uint16_t>(width),
                                           static_cast<std::uint16_t>(height)))) {
        return false;
    }
    scratch_ = pixmap;
    scratchWidth_ = width;
    scratchHeight_ = height;
    return true;
}

// Must pass before a plan is made or a size is cast to a 16-bit request field: planBands divides
// by the row size and clamps to the height, and both need an area that is not empty.
bool WindowComposer::usable(const PixelArea& area) const {
    return area.width > 0 && area.height > 0 && area.width <= kLargestCoordinate &&
           area.height <= kLargestCoordinate && !connection_->broken();
}

// Reads the formats on the first call and keeps them. The code that dereferences formats_ relies
// on this having run before. Zero means that Render cannot draw in the root's visual, and the
// callers then copy windows instead.
xcb_render_pictformat_t WindowComposer::screenFormat() {
    if (!formats_) {
        formats_ = connection_->renderFormats();
    }
    return formats_->forVisual(connection_->screen().root_visual);
}

// Composes the area and passes it to `use` in bands, top to bottom. Without a Render format
// windows are copied to the scratch pixmap; with shared pixmaps the server draws into the bands
// themselves; otherwise it draws into the scratch pixmap, which is then read back. `use` runs with
// lock_ held, and may already have received some bands when the result is false.
bool WindowComposer::compose(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                             std::size_t bandBytes, const BandUse& use) {
    MutexLock guard(lock_);
    if (!usable(area)) {
        return false;
    }
    const BandPlan plan = planBands(area, bandBytes);
    if (screenFormat() == 0) {
        // The order matters: prepareScratch also makes the gc_ that copyWindows draws with, and
        // readBands reads what copyWindows left in scratch_.
        return prepareScratch(area) && copyWindows(area, bottomToTop, scratch_) &&
               readBands(area, plan, use);
    }
    auto reading = chooseReading(area, bottomToTop);
    if (!reading) {
        return false;
    }
    // If the segments cannot be attached, the scratch pixmap below takes over, and readBands then
    // falls back to plain image requests.
    if (connection_->hasShmPixmaps() && attachBands(plan)) {
        // With a single band the second segment may be null; band % 2 is then 0 throughout, so it
        // is not touched.
        const bool made = composeShared(area, bottomToTop, reading->from, plan,
                                        {bands_[0].get(), bands_[1].get()}, use);
        doneReading(*reading);
        releaseLargeBands(plan);
        return made;
    }
    if (!prepareScratch(area)) {
        doneReading(*reading);
        return false;
    }
    draw(area,
         WindowSources(connection_, *formats_, bottomToTop, area, kCheckedFirst, reading->from),
         scratch_);
    // The server takes this connection's requests in order, so the hold still covers the drawing
    // sent before it. The scratch pixmap belongs to this composer, so other clients may go on
    // while it is read.
    doneReading(*reading);
    return readBands(area, plan, use);
}

// Decides whether windows are read from the screen or from their own pixmaps. Once windows are
// redirected it just waits for them to be drawn. Before that, windows that show whole are read
// from the screen, and the returned reading keeps the server held until doneReading; otherwise
// they are redirected now. Nothing is returned when the wait for the drawing fails.
std::optional<WindowComposer::WindowReading> WindowComposer::chooseReading(
    const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop) {
    WindowReading reading;
    // A window framed a moment ago may show only part of itself yet: it is given a while to
    // show whole, and what shows is read after it.
    std::vector<const TopLevel*> meeting;
    // The result of this wait is dropped: a frame still incomplete at the deadline does not stop
    // the composing.
    std::copy_if(bottomToTop.begin(), bottomToTop.end(), std::back_inserter(meeting),
                 [&](const TopLevel* window) { return visiblePart(*window, area).has_value(); });
    (void)awaitFramesHoldingClients(*connection_, meeting,
                                    std::chrono::steady_clock::now() + UndrawnParts::kDrawLimit);
    if (connection_->redirected()) {
        return undrawn_.awaitDrawn(area, bottomToTop) ? std::optional(std::move(reading))
                                                      : std::nullopt;
    }
    std::vector<const TopLevel*> shown;
    for (const TopLevel* window : bottomToTop) {
        if (visiblePart(*window, area)) {
            shown.push_back(window);
        }
    }
    if (shown.empty()) {
        return reading;  // nothing is read: no need to redirect anything yet
    }
    // Taken before showWhole asks its questions and moved out with the result, so that nothing can
    // be raised over a window between the check and the drawing.
    reading.grab = std::make_unique<ServerHold>(*connection_);
    if (showWhole(*connection_, shown)) {
        reading.from = WindowSources::Reading::screen;
        // Kept as copies, because the caller's pointers may be gone by the time redirect() needs
        // these windows.
        readFromScreen_.clear();
        for (const TopLevel* window : shown) {
            readFromScreen_.push_back(*window);
        }
        return reading;
    }
    // Still holding the server: what showed of the windows is what the redirection finds.
    redirectBeforeReading(shown, true);
    // Let go before the wait: the windows' clients cannot draw while the server is held, so
    // awaitDrawn would wait for something that cannot happen.
    reading.grab.reset();
    return undrawn_.awaitDrawn(area, bottomToTop) ? std::optional(std::move(reading))
                                                  : std::nullopt;
}

// Switches from reading the screen to reading window pixmaps, once; further calls return at once.
// `held` says that the caller already holds the server.
void WindowComposer::redirectBeforeReading(const std::vector<const TopLevel*>& watched, bool held) {
    if (connection_->redirected()) {
        return;
    }
    std::optional<ServerHold> grab;
    // Server grabs do not nest in X: a second hold would, on its release, also end the caller's.
    // So one is taken here only if there is none.
    if (!held) {
        grab.emplace(*connection_);
    }
    undrawn_.redirect(watched);
    readFromScreen_.clear();
}

// Call it once the requests that draw from the windows have been sent. It does nothing for a
// reading that holds no grab, so each path may call it.
void WindowComposer::doneReading(WindowReading& reading) {
    reading.grab.reset();
}

// Redirects with the windows last read from the screen as the watched ones. The pointers lead into
// readFromScreen_, which redirectBeforeReading clears only after it has passed them on.
void WindowComposer::redirect() {
    MutexLock guard(lock_);
    std::vector<const TopLevel*> watched;
    for (const TopLevel& window : readFromScreen_) {
        watched.push_back(&window);
    }
    redirectBeforeReading(watched);
}

void WindowComposer::redirect(const std::vector<const TopLevel*>& watched) {
    MutexLock guard(lock_);
    redirectBeforeReading(watched);
}

// Composes the whole area into the caller's segment, which must hold all its rows: 1920x1080 at 4
// bytes a pixel takes 7680 * 1080 = 8294400 bytes. `only` is honoured just where the server draws
// into the segment itself; the other paths rewrite everything, and *onlyParts tells the caller
// which of the two happened.
bool WindowComposer::composeInto(const PixelArea& area,
                                 const std::vector<const TopLevel*>& bottomToTop,
                                 const ShmSegment& target, const Parts* only, bool* onlyParts) {
    MutexLock guard(lock_);
    if (onlyParts != nullptr) {
        *onlyParts = false;
    }
    const auto bytes = rowBytes(connection_->format(), area.width) * area.height;
    if (!usable(area) || target.size() < static_cast<std::size_t>(bytes)) {
        return false;
    }
    const bool render = screenFormat() != 0;
    // Without a Render format the reading stays empty, as copyWindows does its own redirecting and
    // waiting.
    auto reading = render ? chooseReading(area, bottomToTop) : WindowReading{};
    if (!reading) {
        return false;
    }
    // No limit on the bytes gives one band with every row. The band's callback is empty because
    // the pixels are already where they belong.
    if (connection_->hasShmPixmaps() && render) {
        // The server draws straight into the target's memory: no scratch pixmap, no copy.
        const bool made = composeShared(
            area, bottomToTop, reading->from,
            planBands(area, std::numeric_limits<std::size_t>::max()), {&target, &target},
            [](const PixelView&, std::int64_t) {}, only);
        doneReading(*reading);
        if (onlyParts != nullptr) {
            *onlyParts = made && only != nullptr;
        }
        return made;
    }
    if (!prepareScratch(area)) {
        doneReading(*reading);
        return false;
    }
    if (render) {
        draw(area,
             WindowSources(connection_, *formats_, bottomToTop, area, kCheckedFirst, reading->from),
             scratch_);
        doneReading(*reading);
    } else if (!copyWindows(area, bottomToTop, scratch_)) {
        // No doneReading is needed here: on this branch the reading holds no grab.
        return false;
    }
    xcb_connection_t* c = connection_->get();
    // Waiting for the reply is what guarantees that the target is filled on return; the server
    // writes the rows before it answers.
    return reply(c, xcb_shm_get_image_reply, requestRows(0, area.height, area.width, target)) !=
           nullptr;
}

namespace {

// Appends the parts of `from` outside `cut`: up to four.
void subtract(const PixelArea& from, const PixelArea& cut, std::vector<PixelArea>& into) {
    const auto common = intersection(from, cut);
    if (!common) {
        into.push_back(from);
        return;
    }
    // The strips above and below take the full width, those beside only the common rows, so pieces
    // do not overlap. Cutting {20, 30, 40, 50} from {0, 0, 100, 100} leaves {0, 0, 100, 30}, {0,
    // 80, 100, 20}, {0, 30, 20, 50} and {60, 30, 40, 50}.
    if (common->y > from.y) {
        into.push_back({from.x, from.y, from.width, common->y - from.y});
    }
    if (common->bottom() < from.bottom()) {
        into.push_back({from.x, common->bottom(), from.width, from.bottom() - common->bottom()});
    }
    if (common->x > from.x) {
        into.push_back({from.x, common->y, common->x - from.x, common->height});
    }
    if (common->right() < from.right()) {
        into.push_back(
            {common->right(), common->y, from.right() - common->right(), common->height});
    }
}

// The parts of the area, relative to its corner, that no opaque window covers: the black
// background shows nowhere else. Windows that overlap in ways that cut the area into too many
// pieces leave all of it to be filled.
std::vector<xcb_rectangle_t> uncovered(const PixelArea& area,
                                       const std::vector<WindowSources::Source>& layers) {
    constexpr std::size_t kMostPieces = 64;
    std::vector<PixelArea> left{area};
    for (const WindowSources::Source& layer : layers) {
        const auto part = visiblePart(*layer.window, area);
        // What lies below a translucent window shows through it, so it takes nothing away from the
        // background.
        if (layer.translucent || !part) {
            continue;
        }
        std::vector<PixelArea> next;
        for (const PixelArea& piece : left) {
            subtract(piece, *part, next);
        }
        // Filling the whole area is still right, since the windows are drawn over it afterwards;
        // it only costs the server more pixels.
        if (next.size() > kMostPieces) {
            left = {area};
            break;
        }
        left = std::move(next);
    }
    std::vector<xcb_rectangle_t> rectangles;
    for (const PixelArea& piece : left) {
        rectangles.push_back(
            rectangleOf({piece.x - area.x, piece.y - area.y, piece.width, piece.height}));
    }
    return rectangles;
}

}  // namespace

// `into` holds the area from its corner on.
void WindowComposer::draw(const PixelArea& area, const WindowSources& sources, xcb_drawable_t into,
                          const Parts* only, std::int32_t bandRow) {
    // Sends the drawing of one area, or of one band of it, without waiting for the server. `only`
    // counts rows from the top of the whole area, so the clip is moved up by bandRow: for a band
    // starting at row 64, a part at y 70 is clipped at y 6.
    xcb_connection_t* c = connection_->get();
    const xcb_render_picture_t canvas = xcb_generate_id(c);
    xcb_render_create_picture(c, canvas, into, screenFormat(), 0, nullptr);
    if (only != nullptr) {
        // The server's drawing, filling included, stays inside the clip.
        xcb_render_set_picture_clip_rectangles(c, canvas, 0, static_cast<std::int16_t>(-bandRow),
                                               static_cast<std::uint32_t>(only->size()),
                                               only->data());
    }
    const auto& layers = sources.bottomToTop();
    // An opaque window that fills the area hides everything below it, the background too;
    // elsewhere the background is filled in only where no opaque window will be drawn.
    std::size_t bottom = 0;
    bool covered = false;
    // Goes from the top down and stops at the first opaque window that fills the area. If that is
    // layer 2 of 4, layers 0 and 1 are skipped and drawing starts at 2. For a band the test is
    // made against the band alone, so more windows may qualify.
    for (std::size_t i = layers.size(); i-- > 0 && !covered;) {
        covered = !layers[i].translucent && visiblePart(*layers[i].window, area) == area;
        bottom = covered ? i : 0;
    }
    if (!covered) {
        // The target may still hold an earlier frame or arbitrary memory, so whatever no opaque
        // window will overwrite has to be painted.
        const auto background = uncovered(area, layers);
        if (!background.empty()) {
            xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, canvas, {0, 0, 0, 0xffff},
                                       static_cast<std::uint32_t>(background.size()),
                                       background.data());
        }
    }
    for (std::size_t i = bottom; i < layers.size(); ++i) {
        const TopLevel& window = *layers[i].window;
        // The source offset counts from the picture's corner, the target offset from the area's.
        // With the area at x 100 and the picture at x 80, a part starting at 100 is read from x 20
        // and drawn at x 0.
        const auto part = visiblePart(window, area);
        if (!part) {
            continue;
        }
        // Only the client's inside is drawn.
        xcb_render_composite(
            c, layers[i].translucent ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC,
            layers[i].picture, XCB_NONE, canvas, static_cast<std::int16_t>(part->x - layers[i].x),
            static_cast<std::int16_t>(part->y - layers[i].y), 0, 0,
            static_cast<std::int16_t>(part->x - area.x),
            static_cast<std::int16_t>(part->y - area.y), static_cast<std::uint16_t>(part->width),
            static_cast<std::uint16_t>(part->height));
    }
    xcb_render_free_picture(c, canvas);
}

// The way without Render: opaque copies from bottom to top, with no blending. It needs gc_ and so
// prepareScratch before it. It reads window pixmaps, not the screen, and therefore redirects
// first.
bool WindowComposer::copyWindows(const PixelArea& area,
                                 const std::vector<const TopLevel*>& bottomToTop,
                                 xcb_drawable_t into) {
    // The Composite extension gives a name to the pixmap of a redirected window only, so this
    // comes before any naming, and the wait comes before the contents are used.
    redirectBeforeReading(bottomToTop);
    if (!undrawn_.awaitDrawn(area, bottomToTop)) {
        return false;
    }
    xcb_connection_t* c = connection_->get();
    const xcb_rectangle_t whole{0, 0, static_cast<std::uint16_t>(area.width),
                                static_cast<std::uint16_t>(area.height)};
    xcb_poly_fill_rectangle(c, into, gc_, 1, &whole);
    for (const TopLevel* window : bottomToTop) {
        const auto part = visiblePart(*window, area);
        // CopyArea demands equal depths and fails otherwise, so a window of another depth is left
        // out and what is below it remains.
        if (!part || window->depth != connection_->format().depth) {
            continue;
        }
        // Named afresh for each copy, because a window gets a new pixmap when it is resized or
        // mapped again. It is the frame's pixmap, hence the offsets from frameX and frameY.
        const xcb_pixmap_t content = xcb_generate_id(c);
        xcb_composite_name_window_pixmap(c, window->frame, content);
        xcb_copy_area(c, content, into, gc_, static_cast<std::int16_t>(part->x - window->frameX),
                      static_cast<std::int16_t>(part->y - window->frameY),
                      static_cast<std::int16_t>(part->x - area.x),
                      static_cast<std::int16_t>(part->y - area.y),
                      static_cast<std::uint16_t>(part->width),
                      static_cast<std::uint16_t>(part->height));
        xcb_free_pixmap(c, content);
    }
    return true;
}

// Asks for rows of the scratch pixmap without waiting; the caller must await or discard the
// cookie. The rows land at the start of the segment whatever firstRow is, so a segment holds one
// band at a time.
xcb_shm_get_image_cookie_t WindowComposer::requestRows(std::int32_t firstRow, std::int32_t rows,
                                                       std::int32_t width, const ShmSegment& into) {
    xcb_connection_t* c = connection_->get();
    return xcb_shm_get_image(c, scratch_, 0, static_cast<std::int16_t>(firstRow),
                             static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows),
                             ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, into.id(), 0);
}

std::size_t WindowComposer::bandBytesFor(std::size_t areaBytes) {
    constexpr std::size_t kMostBands = 16;
    // Bands grow with the area, so that a large one does not become a long series of small
    // requests: 8294400 bytes give 518400 a band, unless kBandBytes is more.
    return std::max(kBandBytes, areaBytes / kMostBands);
}

WindowComposer::BandPlan WindowComposer::planBands(const PixelArea& area,
                                                   std::size_t bandBytes) const {
    BandPlan plan;
    plan.stride = rowBytes(connection_->format(), area.width);
    // In unsigned arithmetic: "no limit" is the largest size_t.
    plan.rows = static_cast<std::int32_t>(
        std::clamp<std::size_t>(bandBytes / static_cast<std::size_t>(plan.stride), 1,
                                static_cast<std::size_t>(area.height)));
    // With rows of 7680 bytes and a limit of 1048576, a band has 136 rows and 1044480 bytes. A
    // height of 1080 then needs (1080 + 135) / 136 = 8 bands, the last with 128 rows. A limit
    // below one row still gives one row.
    plan.bytes = static_cast<std::size_t>(plan.stride * plan.rows);
    plan.count = (area.height + plan.rows - 1) / plan.rows;
    return plan;
}

// Makes the segments the plan needs, keeping those that are large enough. A failure is remembered:
// both segments are dropped and later calls return false without trying again.
bool WindowComposer::attachBands(const BandPlan& plan) {
    for (std::size_t i = 0; i < bands_.size() && !shmFailed_; ++i) {
        // A single band has no successor to fill meanwhile, so the second segment is not needed.
        if (i > 0 && plan.count == 1) {
            break;
        }
        if (!bands_[i] || bands_[i]->size() < plan.bytes) {
            bands_[i].reset();
            bands_[i] = ShmSegment::attach(connection_, plan.bytes, ShmSegment::Mapping::whole);
            shmFailed_ = bands_[i] == nullptr;
        }
    }
    if (shmFailed_) {
        bands_ = {};
    }
    return !shmFailed_;
}

namespace {

// Fills bands 0 to count - 1 through two segments in turn: while `read` takes in one band, the
// server fills the next. `request` asks for a band and gives a ticket, `await` waits for the
// ticket's band (false when it did not come), `discard` gives up a ticket never awaited.
template <class Request, class Await, class Discard, class Read>
bool inTurns(std::int32_t count, Request request, Await await, Discard discard, Read read) {
    // The first request goes out before the loop, so count must be at least 1. For three bands the
    // order is: request 0, request 1, await 0, read 0, request 2, await 1, read 1, await 2, read
    // 2.
    auto next = request(0);
    for (std::int32_t band = 0; band < count; ++band) {
        const auto current = next;
        if (band + 1 < count) {
            // Bands two apart share a segment. Band + 1 is asked for only after band - 1 has been
            // read, so the server does not overwrite rows still in use.
            next = request(band + 1);
        }
        if (!await(current)) {
            // One request is still under way; its answer would otherwise stay queued in the
            // connection.
            if (band + 1 < count) {
                discard(next);
            }
            return false;
        }
        read(band);
    }
    return true;
}

}  // namespace

// Draws first and checks the windows' names along with each band's answer, which spares a round
// trip when no window has gone. If one has, everything is drawn once more with names checked
// beforehand; other failures are not retried.
bool WindowComposer::composeShared(const PixelArea& area,
                                   const std::vector<const TopLevel*>& bottomToTop,
                                   WindowSources::Reading reading, const BandPlan& plan,
                                   const Segments& into, const BandUse& use, const Parts* only) {
    {
        WindowSources sources(connection_, *formats_, bottomToTop, area,
                              WindowSources::Naming::checkedLater, reading);
        const Drawn drawn = drawBands(area, sources, plan, into, use, only);
        if (drawn != Drawn::windowGone) {
            return drawn == Drawn::made;
        }
    }
    // This starts again at band 0, so `use` may get bands a second time and must simply overwrite
    // them. Drawing left over from the first try cannot spoil the new one, as the server works
    // through the requests in order.
    WindowSources checked(connection_, *formats_, bottomToTop, area, kCheckedFirst, reading);
    return drawBands(area, checked, plan, into, use, only) == Drawn::made;
}

// Draws each band into a pixmap whose memory is the shared segment, so that no copy is needed. The
// result keeps a vanished window apart from other failures, since only the former makes
// composeShared try again.
WindowComposer::Drawn WindowComposer::drawBands(const PixelArea& area, WindowSources& sources,
                                                const BandPlan& plan, const Segments& into,
                                                const BandUse& use, const Parts* only) {
    xcb_connection_t* c = connection_->get();
    struct Band {
        xcb_void_cookie_t created;
        xcb_get_input_focus_cookie_t done;  // answered once the server has drawn the band
    };
    bool gone = false;
    const bool made = inTurns(
        plan.count,
        [&](std::int32_t band) {
            lock_.assumeHeld();  // inTurns runs it within this call
            const std::int32_t first = band * plan.rows;
            const std::int32_t rows = std::min(plan.rows, area.height - first);
            const xcb_pixmap_t pixmap = xcb_generate_id(c);
            const xcb_void_cookie_t created = xcb_shm_create_pixmap_checked(
                c, pixmap, connection_->root(), static_cast<std::uint16_t>(area.width),
                static_cast<std::uint16_t>(rows), connection_->format().depth,
                into[static_cast<std::size_t>(band % 2)]->id(), 0);
            // For an area at y 50 with 136 rows a band, band 2 starts at row 272: it draws the
            // part of the screen from y 322 and moves the clip up by 272.
            draw({area.x, area.y + first, area.width, rows}, sources, pixmap, only, first);
            // The drawing requests come before this one and are carried out first; the segment's
            // memory outlives the pixmap.
            xcb_free_pixmap(c, pixmap);
            return Band{created, xcb_get_input_focus(c)};
        },
        [&](const Band& band) {
            // This reply must be read first. An error from creating the pixmap precedes it in the
            // stream, so checkAnswered then finds it without another round trip.
            const bool answered = reply(c, xcb_get_input_focus_reply, band.done) != nullptr;
            const bool created = answered && !checkAnswered(c, band.created);
            // Drawn from a window that was gone: not to be used.
            gone = answered && !sources.confirmNamed(true);
            return answered && created && !gone;
        },
        [&](const Band& band) {
            // Both are given up: the reply, and the error that the checked creation may have
            // produced.
            xcb_discard_reply(c, band.created.sequence);
            xcb_discard_reply(c, band.done.sequence);
        },
        [&](std::int32_t band) {
            handOver(*into[static_cast<std::size_t>(band % 2)], area, plan, band, use);
        });
    return made ? Drawn::made : gone ? Drawn::windowGone : Drawn::failed;
}

// Hands over what scratch_ holds, so the drawing into it must have been requested before. Without
// shared memory `use` gets the whole area in a single call, whatever the plan says, so it must go
// by the size of the view.
bool WindowComposer::readBands(const PixelArea& area, const BandPlan& plan, const BandUse& use) {
    if (!attachBands(plan)) {
        return readWhole(area, use);
    }
    xcb_connection_t* c = connection_->get();
    const bool made = inTurns(
        plan.count,
        [&](std::int32_t band) {
            lock_.assumeHeld();  // inTurns runs it within this call
            const std::int32_t first = band * plan.rows;
            return requestRows(first, std::min(plan.rows, area.height - first), area.width,
                               *bands_[static_cast<std::size_t>(band % 2)]);
        },
        [&](xcb_shm_get_image_cookie_t cookie) {
            return reply(c, xcb_shm_get_image_reply, cookie) != nullptr;
        },
        [&](xcb_shm_get_image_cookie_t cookie) { xcb_discard_reply(c, cookie.sequence); },
        [&](std::int32_t band) {
            lock_.assumeHeld();  // inTurns runs it within this call
            handOver(*bands_[static_cast<std::size_t>(band % 2)], area, plan, band, use);
        });
    releaseLargeBands(plan);
    return made;
}

// The view points into the segment, which is refilled for a later band, so `use` must not keep it.
// The row passed along counts from the top of the area.
void WindowComposer::handOver(const ShmSegment& segment, const PixelArea& area,
                              const BandPlan& plan, std::int32_t band, const BandUse& use) const {
    const std::int32_t first = band * plan.rows;
    use({segment.data(), area.width, std::min(plan.rows, area.height - first), plan.stride,
         &connection_->format()},
        first);
}

// Smaller bands stay attached for the next frame.
void WindowComposer::releaseLargeBands(const BandPlan& plan) {
    if (plan.count == 1 && plan.bytes > kBandBytes) {
        bands_ = {};  // a whole area in one band: keep no frame-sized memory
    }
}

bool WindowComposer::readWhole(const PixelArea& area, const BandUse& use) {
    xcb_connection_t* c = connection_->get();
    const ScreenFormat& format = connection_->format();
    const std::int64_t stride = rowBytes(format, area.width);
    const auto bytes = static_cast<std::size_t>(stride * area.height);
    auto answer = reply(c, xcb_get_image_reply,
                        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, scratch_, 0, 0,
                                      static_cast<std::uint16_t>(area.width),
                                      static_cast<std::uint16_t>(area.height), ~0u));
    // A reply shorter than the computed rows is refused, as `use` would read past its end.
    if (!answer || static_cast<std::size_t>(xcb_get_image_data_length(answer.get())) < bytes) {
        return false;
    }
    // The pixels belong to the reply, which is freed on return, so they can be used only during
    // this call.
    use({xcb_get_image_data(answer.get()), area.width, area.height, stride, &format}, 0);
    return true;
}

}  // namespace kelm::platform::x11
