/*
 * Runs a small X11 client over XCB that paints a picture into an off-screen pixmap, shows it in a
 * main window and changes it by text commands. open must come first, since what it stores is
 * needed by the commands that apply carries out. Drawing goes to picture_ and reaches the window
 * through show, by copy or as the window's background. When the window draws itself, pumpEvents
 * queues exposures in exposed_, untilRepaintDue gives the wait, and repaintDue draws those whose
 * time has come.
 */
#include "viewer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_loop.h"

namespace kelm::sample {

namespace {

using tools::nextWord;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Owns one reply or event, which XCB allocates with malloc and leaves to the caller to free. The
// pointer is null when the request failed or the connection broke, so test it before reading.
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Default places of the extra windows, inside a 1200 x 800 window at the origin.
constexpr Geometry kPaletteAt{40, 120, 180, 320};
constexpr Geometry kSmallAt{600, 500, 160, 120};
constexpr Geometry kMenuAt{60, 30, 220, 260};

// The screen's 32-bit true-colour visual, the one toolkits take for translucent windows.
xcb_visualid_t argbVisual(const xcb_screen_t* screen) {
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (d.data->depth == 32 && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                return v.data->visual_id;
            }
        }
    }
    // No visual has the id 0, so open can take it as the sign that none was found.
    return 0;
}

}  // namespace

// Closing the connection makes the server free the windows, pixmap, graphics context and colour
// map made over it. XCB returns a connection object even when connecting failed, and that one is
// handed back here too.
Viewer::~Viewer() {
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

// Makes a round trip on each call. The 0 lets the server create a name it does not know yet, so
// XCB_ATOM_NONE comes back only when the request fails.
xcb_atom_t Viewer::atom(std::string_view name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The count is in items of `format` bits, not in bytes: one process id has format 32 and count 1,
// a title of 13 letters format 8 and count 13.
void Viewer::setProperty(xcb_window_t window, std::string_view name, xcb_atom_t type,
                         std::uint8_t format, std::uint32_t count, const void* data) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(name), type, format, count,
                        data);
}

std::string Viewer::open(const Geometry& window, const Geometry& composition, bool argb) {
    connection_ = xcb_connect(nullptr, &screenNumber_);
    if (xcb_connection_has_error(connection_)) {
        return "cannot connect to the X server";
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber_ && screens.rem; ++i) {
        xcb_screen_next(&screens);
    }
    screen_ = screens.data;
    if (screen_ == nullptr) {
        return "the display has no such screen";
    }
    visual_ = argb ? argbVisual(screen_) : screen_->root_visual;
    if (visual_ == 0) {
        return "the screen offers no 32-bit visual";
    }
    if (!format_.load(connection_, screen_, visual_)) {
        return "the visual is not a true-colour one this viewer can paint";
    }
    // A window cannot inherit the colour map of a parent with another visual, so it gets one of
    // its own. Otherwise colormap_ stays 0, which createWindow reads as nothing to add.
    if (visual_ != screen_->root_visual) {
        colormap_ = xcb_generate_id(connection_);
        xcb_create_colormap(connection_, XCB_COLORMAP_ALLOC_NONE, colormap_, screen_->root,
                            visual_);
    }
    glass_ = argb;
    window_ = window;
    composition_ = scaled(composition, scale_);

    // The root only names the screen here. The depth must be the window's, since the server
    // refuses a background pixmap or a copy of another depth.
    picture_ = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, format_.depth(), picture_, screen_->root,
                      static_cast<std::uint16_t>(window.width),
                      static_cast<std::uint16_t>(window.height));
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, picture_, 0, nullptr);
    // main_ is still 0, so this fills the pixmap without showing it, and the window finds a
    // finished picture when it is mapped.
    repaint();

    main_ = createWindow(Kind::main, window, kPasteboard);
    waitForMap(main_, Kind::main);
    if (drawsItself_) {
        // Drawn once at once, whatever the exposures it was mapped with say.
        show({0, 0, static_cast<std::uint16_t>(window.width),
              static_cast<std::uint16_t>(window.height)});
    }
    return sync() ? std::string() : "the X server went away";
}

// Creates, labels and maps one top-level window, and returns its id without waiting for it to
// appear; callers follow up with waitForMap. It relies on the visual, pixel format and colour map
// chosen in open.
xcb_window_t Viewer::createWindow(Kind kind, const Geometry& at, Rgb colour) {
    const xcb_window_t id = xcb_generate_id(connection_);
    // Value order follows the bit order of the mask.
    std::uint32_t mask = XCB_CW_EVENT_MASK;
    std::vector<std::uint32_t> values;
    if (kind == Kind::main) {
        mask |= XCB_CW_BACK_PIXMAP;
        // Without a background the server leaves what it exposes as it was, for us to draw.
        values.push_back(drawsItself_ ? std::uint32_t{XCB_BACK_PIXMAP_NONE} : picture_);
    } else {
        mask |= XCB_CW_BACK_PIXEL;
        values.push_back(format_.pixel(colour));
    }
    if (colormap_ != 0) {
        // A visual other than the parent's needs its own border and colour map.
        mask |= XCB_CW_BORDER_PIXEL;
        values.push_back(0);
    }
    if (kind == Kind::menu) {
        mask |= XCB_CW_OVERRIDE_REDIRECT;
        values.push_back(1);
    }
    // waitForMap depends on the first two of these: one brings the map event, the other the change
    // of WM_STATE.
    values.push_back(
        XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE |
        (kind == Kind::main && drawsItself_ ? std::uint32_t{XCB_EVENT_MASK_EXPOSURE} : 0u));
    // The colour map has the highest bit used here, so its value goes last. A menu with its own
    // colour map sends back pixel, border, override-redirect, events and colour map, for bits 1,
    // 3, 9, 11 and 13.
    if (colormap_ != 0) {
        mask |= XCB_CW_COLORMAP;
        values.push_back(colormap_);
    }
    xcb_create_window(connection_, format_.depth(), id, screen_->root,
                      static_cast<std::int16_t>(at.x), static_cast<std::int16_t>(at.y),
                      static_cast<std::uint16_t>(at.width), static_cast<std::uint16_t>(at.height),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual_, mask, values.data());

    const std::string title = kind == Kind::main      ? "sample-viewer"
                              : kind == Kind::palette ? "sample-viewer palette"
                              : kind == Kind::small   ? "sample-viewer small"
                                                      : "sample-viewer menu";
    setProperty(id, "WM_NAME", XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()),
                title.data());
    // The property is two NUL-terminated strings in a row, and sizeof counts both ends: 13 + 1 +
    // 12 + 1 = 27 bytes.
    static constexpr char kClass[] = "sample-viewer\0SampleViewer";
    setProperty(id, "WM_CLASS", XCB_ATOM_STRING, 8, sizeof kClass, kClass);
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    setProperty(id, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, 1, &pid);

    // Ask a window manager to keep the given position (USPosition | USSize).
    std::uint32_t hints[18] = {};
    hints[0] = 1u | 2u;
    hints[1] = static_cast<std::uint32_t>(at.x);
    hints[2] = static_cast<std::uint32_t>(at.y);
    hints[3] = static_cast<std::uint32_t>(at.width);
    hints[4] = static_cast<std::uint32_t>(at.height);
    setProperty(id, "WM_NORMAL_HINTS", atom("WM_SIZE_HINTS"), 32, 18, hints);

    const char* type = kind == Kind::palette ? "_NET_WM_WINDOW_TYPE_UTILITY"
                       : kind == Kind::menu  ? "_NET_WM_WINDOW_TYPE_POPUP_MENU"
                                             : "_NET_WM_WINDOW_TYPE_NORMAL";
    const xcb_atom_t typeAtom = atom(type);
    setProperty(id, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, 32, 1, &typeAtom);
    if (kind == Kind::palette) {
        setProperty(id, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW, 32, 1, &main_);
    }
    // Mapped after its properties are set, because a window manager reads them when it is asked to
    // map the window.
    xcb_map_window(connection_, id);
    windows_.push_back(id);
    return id;
}

bool Viewer::windowManagerRunning() {
    // Most managers hold the screen's manager selection; some (fluxbox) only announce
    // themselves on the root.
    const xcb_atom_t selection = atom("WM_S" + std::to_string(screenNumber_));
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, selection), nullptr));
    Reply<xcb_get_property_reply_t> check(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, screen_->root, atom("_NET_SUPPORTING_WM_CHECK"),
                         XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    // Either sign is enough. The root's property is one 32-bit window id, so 4 bytes; an absent
    // one has length 0, and a failed request counts as no sign.
    return (owner && owner->owner != XCB_NONE) ||
           (check && xcb_get_property_value_length(check.get()) == 4);
}

// Reads events until the window is mapped and, where a manager runs, managed; then it polls the
// frame. XCB queues events apart from replies, so the round trips on the way lose none. Events
// read here are not kept for pumpEvents.
void Viewer::waitForMap(xcb_window_t window, Kind kind) {
    // A window manager maps a window once it has framed and placed it, and marks it managed
    // with WM_STATE; until both have happened it may still move. It leaves menus alone.
    const xcb_atom_t wmState = atom("WM_STATE");
    bool mapped = false;
    bool managed = kind == Kind::menu || !windowManagerRunning();
    while (!(mapped && managed)) {
        Reply<xcb_generic_event_t> event{xcb_wait_for_event(connection_)};
        if (!event) {
            return;  // the server went away; the next request says so
        }
        // The top bit marks an event sent by another client; masking it off leaves the plain event
        // type.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_MAP_NOTIFY) {
            mapped =
                mapped || reinterpret_cast<xcb_map_notify_event_t*>(event.get())->window == window;
        } else if (type == XCB_PROPERTY_NOTIFY) {
            // Deleting WM_STATE raises this event too, so only a new value counts.
            const auto* notice = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
            managed = managed || (notice->window == window && notice->atom == wmState &&
                                  notice->state == XCB_PROPERTY_NEW_VALUE);
        }
    }
    // Some managers (KWin under Xwayland) map and mark a window in a 1x1 frame that they size a
    // frame or two later: until then only a pixel of it shows. Looked for rather than awaited:
    // the frame is the manager's, and its changes are told to the manager only.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Asks every 2 ms for at most 5 s. Running out of time is not reported: the caller goes on
    // with the window as it then stands.
    while (!shownWhole(window) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool Viewer::shownWhole(xcb_window_t window) {
    Reply<xcb_get_geometry_reply_t> own(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!own) {
        return true;  // gone: nothing to wait for
    }
    // The window's inside, in the coordinates of each of its ancestors in turn up to the root's
    // child, must lie inside that ancestor.
    std::int32_t left = 0;
    std::int32_t top = 0;
    const std::int32_t width = own->width;
    const std::int32_t height = own->height;
    // A 1200x800 window at 5,30 in a 1210x835 frame gives left 5 and top 30. The far edges 1205
    // and 830 fit, so the walk moves on to the frame, finds the root above it and ends with true.
    // In a 1x1 frame 1205 is more than 1, which ends it with false.
    for (xcb_window_t at = window;;) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, at), nullptr));
        Reply<xcb_get_geometry_reply_t> place(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, at), nullptr));
        // A child of the root has no ancestor left to check, so an unframed window counts as whole
        // on the first pass. A window that vanishes midway ends the walk as well.
        if (!tree || !place || tree->parent == tree->root) {
            return true;
        }
        // A position is that of the border's outer corner, so the border is added to reach the
        // inside.
        left += place->x + place->border_width;
        top += place->y + place->border_width;
        Reply<xcb_get_geometry_reply_t> parent(xcb_get_geometry_reply(
            connection_, xcb_get_geometry(connection_, tree->parent), nullptr));
        if (!parent) {
            return true;
        }
        if (left < 0 || top < 0 || left + width > parent->width || top + height > parent->height) {
            return false;
        }
        at = tree->parent;
    }
}

// Inside a frame the window's own geometry is relative to that frame, so it serves only for the
// size; the server translates the corner 0,0 to the root.
std::string Viewer::where() {
    Reply<xcb_get_geometry_reply_t> size(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, main_), nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, main_, screen_->root, 0, 0), nullptr));
    if (!size || !origin) {
        return "error the X server went away";
    }
    return "ok " + std::to_string(origin->dst_x) + " " + std::to_string(origin->dst_y) + " " +
           std::to_string(size->width) + " " + std::to_string(size->height);
}

// createWindow reads drawsItself_ when it picks the background and the event mask, which is why
// this has to be called before open.
void Viewer::repaintExposuresLate(std::optional<std::chrono::milliseconds> delay) {
    drawsItself_ = true;
    exposureDelay_ = delay;
}

// Paints everything afresh from window_, composition_ and pattern_, so rectangles added by "paint"
// do not survive a "comp".
void Viewer::repaint() {
    const auto data =
        paintMainWindow(format_, window_.width, window_.height, composition_, glass_, pattern_);
    putImage(connection_, picture_, gc_, format_, window_.width, window_.height, data);
    if (main_ != 0) {
        show({0, 0, static_cast<std::uint16_t>(window_.width),
              static_cast<std::uint16_t>(window_.height)});
    }
}

// Only queues the request; a later round trip or flush sends it. Clearing refills the part from
// the window's background, and the 0 asks for no exposure events in return.
void Viewer::show(const xcb_rectangle_t& part) {
    if (drawsItself_) {
        xcb_copy_area(connection_, picture_, main_, gc_, part.x, part.y, part.x, part.y, part.width,
                      part.height);
    } else {
        xcb_clear_area(connection_, 0, main_, part.x, part.y, part.width, part.height);
    }
}

// With a delay of 200 ms, a part exposed at 1000 ms is due at 1200, and a call at 1050 gives 150.
// The result has the form of a poll timeout, where -1 waits without limit.
int Viewer::untilRepaintDue() const {
    if (exposed_.empty()) {
        return -1;
    }
    const auto first =
        std::min_element(exposed_.begin(), exposed_.end(),
                         [](const Exposed& a, const Exposed& b) { return a.due < b.due; });
    // Rounded up, so that 0.4 ms left gives 1. Rounding down would give 0 and keep the caller
    // spinning until the part is due.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(first->due - std::chrono::steady_clock::now());
    // An overdue part must give 0, since a negative number would read as nothing waiting.
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

void Viewer::repaintDue() {
    // One clock reading serves for all parts. Those not yet due move to the front in their old
    // order; the due ones are drawn from the tail and then cut off.
    const auto now = std::chrono::steady_clock::now();
    const auto due = std::stable_partition(exposed_.begin(), exposed_.end(),
                                           [&](const Exposed& e) { return e.due > now; });
    for (auto it = due; it != exposed_.end(); ++it) {
        show(it->part);
    }
    // No reply is awaited here, so without the flush the queued drawing could stay in the client's
    // buffer.
    if (due != exposed_.end()) {
        exposed_.erase(due, exposed_.end());
        xcb_flush(connection_);
    }
}

// Fills the pixmap first and then shows that part, so a later redraw from the pixmap brings the
// new colour back too. Each call takes the next colour and wraps around at the end of kPaints.
std::string Viewer::paint(const Geometry& at) {
    const Rgb colour = kPaints[paints_++ % std::size(kPaints)];
    const std::uint32_t pixel = format_.pixel(colour);
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t area{static_cast<std::int16_t>(at.x), static_cast<std::int16_t>(at.y),
                               static_cast<std::uint16_t>(at.width),
                               static_cast<std::uint16_t>(at.height)};
    xcb_poly_fill_rectangle(connection_, picture_, gc_, 1, &area);
    // Only the painted rectangle is drawn again.
    show(area);
    return "ok " + std::to_string(colour.r) + " " + std::to_string(colour.g) + " " +
           std::to_string(colour.b);
}

bool Viewer::sync() {
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return reply != nullptr;
}

bool Viewer::pumpEvents() {
    // Null means an empty queue or a broken connection alike, so the connection itself is asked
    // after the loop.
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
        const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event.get());
        // The type is tested before `window` is read, as other events lay out their bytes
        // differently. Without a delay, exposures are taken off the queue and never answered.
        if ((event->response_type & 0x7f) == XCB_EXPOSE && expose->window == main_ &&
            exposureDelay_) {
            exposed_.push_back(
                {std::chrono::steady_clock::now() + *exposureDelay_,
                 {static_cast<std::int16_t>(expose->x), static_cast<std::int16_t>(expose->y),
                  expose->width, expose->height}});
        }
    }
    return xcb_connection_has_error(connection_) == 0;
}

// Takes at most two words, so "paint 10x10+0+0 x" is refused before anything is done, and an empty
// line ends as an unknown command. A command that passes its checks goes through sync before "ok"
// is returned.
std::string Viewer::apply(std::string_view line, bool& quit) {
    const std::string_view command = nextWord(line);
    const std::string_view argument = nextWord(line);
    if (!nextWord(line).empty()) {
        return "error too many arguments";
    }
    std::string answer = "ok";
    if (command == "exit") {
        // Take the windows down before answering, so that once "ok" is read they are gone.
        quit = true;
        for (const xcb_window_t window : windows_) {
            xcb_destroy_window(connection_, window);
        }
        return sync() ? "ok" : "error the X server went away";
    }
    if (command == "comp") {
        const auto g = parseGeometry(argument);
        if (!g) {
            return "error comp wants WIDTHxHEIGHT+X+Y";
        }
        composition_ = scaled(*g, scale_);
        repaint();
    } else if (command == "move") {
        const auto g = parsePosition(argument);
        if (!g) {
            return "error move wants +X+Y";
        }
        window_.x = g->x;
        window_.y = g->y;
        // The cast keeps negative positions: -40 travels as 4294967256, whose low 16 bits the
        // server reads as -40 again.
        const std::uint32_t values[] = {static_cast<std::uint32_t>(g->x),
                                        static_cast<std::uint32_t>(g->y)};
        xcb_configure_window(connection_, main_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    } else if (command == "paint") {
        const auto g = parseGeometry(argument);
        if (!g) {
            return "error paint wants WIDTHxHEIGHT+X+Y";
        }
        answer = paint(*g);
    } else if (command == "touch") {
        show({0, 0, 1, 1});
    } else if (command == "where") {
        answer = where();
    } else if (command == "palette" || command == "small" || command == "menu") {
        const Kind kind = command == "palette" ? Kind::palette
                          : command == "small" ? Kind::small
                                               : Kind::menu;
        Geometry at = kind == Kind::palette ? kPaletteAt : kind == Kind::small ? kSmallAt : kMenuAt;
        if (!argument.empty()) {
            const auto g = parseGeometry(argument);
            if (!g) {
                return "error " + std::string(command) + " wants WIDTHxHEIGHT+X+Y";
            }
            at = *g;
        }
        const Rgb colour = kind == Kind::palette ? kPaletteColour
                           : kind == Kind::small ? kSmallColour
                                                 : kMenuColour;
        const xcb_window_t id = createWindow(kind, at, colour);
        // The id is answered only after this wait, so whoever reads it need not look for the
        // window to appear.
        waitForMap(id, kind);
        answer = "ok " + std::to_string(id);
    } else {
        return "error unknown command";
    }
    if (!sync()) {
        quit = true;
        return "error the X server went away";
    }
    return answer;
}

}  // namespace kelm::sample
