// The window list and shareable content of the X11 backend, on a private Xvfb.
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "x11_fixture.h"
#include "x_client.h"

namespace kelm::x11test {
namespace {

using platform::PointRect;

class WindowListTest : public X11Test {};

TEST_F(WindowListTest, ListsTheViewersWindowsWithItsPidAndLayersFrontToBack) {
    startServer();
    auto viewer = startViewer({50, 40, 900, 600}, {100, 100, 400, 300});
    const auto palette = viewer->openPalette({60, 100, 180, 300});
    const auto small = viewer->openSmall({700, 450, 160, 120});
    const auto menu = viewer->openMenu({80, 60, 200, 240});

    const auto windows = windowsOf(viewer->pid());
    ASSERT_EQ(windows.size(), 4u);
    struct Expected {
        std::uint32_t id;
        Area bounds;
        bool normalLayer;
    };
    // The newest window is on top, so the list runs from the menu back to the main window.
    const Expected expected[] = {
        {menu, {80, 60, 200, 240}, false},
        {small, {700, 450, 160, 120}, true},
        {palette, {60, 100, 180, 300}, false},
        {viewer->mainWindow(), {50, 40, 900, 600}, true},
    };
    for (std::size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(windows[i].windowNumber, expected[i].id);
        EXPECT_EQ(windows[i].bounds, rectangle(expected[i].bounds));
        EXPECT_EQ(windows[i].layer.value() == 0, expected[i].normalLayer);
    }

    std::optional<platform::ShareableContent> content;
    platform_->getShareableContent(true, true, [&](platform::Result<platform::ShareableContent> r) {
        content = std::get<platform::ShareableContent>(std::move(r));
    });
    ASSERT_TRUE(content);
    ASSERT_EQ(content->applications.size(), 1u);
    EXPECT_EQ(content->applications[0].processID, viewer->pid());
    // The kernel keeps the first 15 bytes of a program's name.
    EXPECT_EQ(content->applications[0].applicationName, "kelm-sample-vie");
    ASSERT_EQ(content->windows.size(), 4u);
    EXPECT_EQ(content->windows[3].windowID, viewer->mainWindow());
    EXPECT_EQ(content->windows[3].owningApplication, content->applications[0]);
    EXPECT_EQ(content->windows[3].windowLayer, 0);
    EXPECT_TRUE(content->windows[3].onScreen);
    ASSERT_EQ(content->displays.size(), 1u);
    EXPECT_EQ(content->displays[0].frame, (PointRect{0, 0, 1280, 800}));
    EXPECT_EQ(content->displays[0].width, 1280);
}

TEST_F(WindowListTest, WithoutXResourceTheWindowsOwnPidPropertyNamesTheOwner) {
    startServer({}, {"-extension", "X-Resource"});
    auto viewer = startViewer({0, 0, 600, 400}, {50, 50, 300, 200});
    viewer->openMenu({20, 20, 100, 100});
    EXPECT_EQ(windowsOf(viewer->pid()).size(), 2u);
}

// Right inside the frame, as most managers put it, inside a wrapper inside the frame, as KWin
// does, and inside an override-redirect frame, as fluxbox and i3 make theirs. An
// override-redirect window without a client below, a menu, is a window of its own in a layer
// above the normal one, whatever it holds.
TEST_F(WindowListTest, ListsTheClientInsideAReparentingWindowManagersFrame) {
    using Frame = XClient::Frame;
    for (const Frame kind : {Frame::plain, Frame::wrapped, Frame::overrideRedirect}) {
        SCOPED_TRACE(static_cast<int>(kind));
        startServer();
        auto viewer = startViewer({0, 0, 600, 400}, {50, 50, 300, 200});
        XClient manager(server_->display());
        manager.frameWindow(viewer->mainWindow(), 100, 70, 24, 0x336699, kind);
        const std::uint32_t popUp = manager.openPopUp(800, 100, 150, 200);

        // Twice: the second listing asks the client's facts with its frame's.
        for (int listing = 0; listing < 2; ++listing) {
            const auto windows = windowsOf(viewer->pid());
            ASSERT_EQ(windows.size(), 1u);
            EXPECT_EQ(windows[0].windowNumber, viewer->mainWindow());
            EXPECT_EQ(windows[0].bounds, (PointRect{100, 94, 600, 400}));
            EXPECT_EQ(windows[0].layer, 0);
            // The frame belongs to the window manager (this test), not to the viewer; the
            // pop-up is the manager's as well.
            const auto managers = windowsOf(::getpid());
            ASSERT_EQ(managers.size(), 1u);
            EXPECT_EQ(managers[0].windowNumber, popUp);
            EXPECT_EQ(managers[0].bounds, (PointRect{800, 100, 150, 200}));
            EXPECT_NE(managers[0].layer, 0);
        }

        // The image shows the client's inside only, read through the frame.
        const auto image = platform_->windowListImageFunction()(
            rectangle({0, 0, 1280, 800}), {viewer->mainWindow()},
            platform::kWindowImageBestResolution);
        ASSERT_TRUE(image);
        EXPECT_EQ(patternMismatches([&](auto x, auto y) { return imagePixel(*image, x, y); },
                                    {150, 144, 300, 200}),
                  0);
        EXPECT_EQ(imagePixel(*image, 120, 80), (sample::Rgb{0, 0, 0}));  // title band
        viewer.reset();
        server_.reset();
    }
}

// A listing asks a client's facts with its frame's where the last one found the client. A
// frame whose first client has changed meanwhile, its children the same, must name the new one.
TEST_F(WindowListTest, AFrameWhoseFirstClientChangedNamesTheNewOne) {
    startServer();
    auto viewer = startViewer({0, 0, 600, 400}, {50, 50, 300, 200});
    XClient manager(server_->display());
    const std::uint32_t frame = manager.frameWindow(viewer->mainWindow(), 100, 70, 24, 0x336699);
    xcb_connection_t* c = xcb_connect(server_->display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> closer(c, xcb_disconnect);
    // Below the viewer's window in the frame: found first once it is marked as a client.
    const xcb_window_t other = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, other, frame, 0, 0, 40, 20, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(c, other, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    xcb_map_window(c, other);
    auto sync = [&] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
    sync();
    auto clients = [&] {
        std::vector<std::uint32_t> ids;
        for (const auto& w : onScreen()) {
            ids.push_back(w.windowNumber.value_or(0));
        }
        return ids;
    };
    EXPECT_EQ(clients(), std::vector<std::uint32_t>{viewer->mainWindow()});
    EXPECT_EQ(clients(), std::vector<std::uint32_t>{viewer->mainWindow()});

    auto* wmState = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 8, "WM_STATE"), nullptr);
    ASSERT_NE(wmState, nullptr);
    const std::uint32_t normal[] = {1, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, other, wmState->atom, wmState->atom, 32, 2,
                        normal);
    std::free(wmState);
    sync();
    EXPECT_EQ(clients(), std::vector<std::uint32_t>{other});
    EXPECT_TRUE(windowsOf(viewer->pid()).empty());
}

// A listing asks a window that a search found to be its own client, children and all (a menu,
// a toolbar), with its frame's facts whether the windows below it are as they were. A client
// that turns up below them, the pop-up's own children the same, must be found: one already there
// that is marked as a client, and one reparented into it.
TEST_F(WindowListTest, AClientThatTurnsUpDeepInsideAPopUpIsFound) {
    startServer();
    auto viewer = startViewer({0, 0, 400, 300}, {50, 50, 100, 100});
    XClient manager(server_->display());
    const std::uint32_t popUp = manager.openPopUp(500, 100, 300, 200);
    xcb_connection_t* c = xcb_connect(server_->display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> closer(c, xcb_disconnect);
    auto sync = [&] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, popUp), nullptr);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(xcb_query_tree_children_length(tree), 1);
    const xcb_window_t item = xcb_query_tree_children(tree)[0];
    std::free(tree);
    const xcb_window_t leaf = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, leaf, item, 10, 20, 100, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c, leaf);
    sync();
    auto* wmState = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 8, "WM_STATE"), nullptr);
    ASSERT_NE(wmState, nullptr);
    const xcb_atom_t state = wmState->atom;
    std::free(wmState);
    auto mark = [&](xcb_window_t window) {
        const std::uint32_t normal[] = {1, 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, state, 32, 2, normal);
        sync();
    };
    auto listed = [&] {
        std::vector<std::pair<std::uint32_t, PointRect>> found;
        for (const auto& w : onScreen()) {
            found.emplace_back(w.windowNumber.value_or(0), w.bounds.value_or(PointRect{}));
        }
        return found;
    };
    using Listed = std::vector<std::pair<std::uint32_t, PointRect>>;
    const std::pair<std::uint32_t, PointRect> shownViewer{viewer->mainWindow(), {0, 0, 400, 300}};
    const Listed ownClient{{popUp, {500, 100, 300, 200}}, shownViewer};
    EXPECT_EQ(listed(), ownClient);
    EXPECT_EQ(listed(), ownClient);

    mark(leaf);
    EXPECT_EQ(listed(), (Listed{{leaf, {510, 120, 100, 50}}, shownViewer}));

    xcb_delete_property(c, leaf, state);
    sync();
    EXPECT_EQ(listed(), ownClient);
    EXPECT_EQ(listed(), ownClient);
    xcb_reparent_window(c, viewer->mainWindow(), leaf, 5, 5);
    mark(viewer->mainWindow());
    EXPECT_EQ(listed(), (Listed{{viewer->mainWindow(), {515, 125, 400, 300}}}));
}

TEST_F(WindowListTest, TheWindowsOfAViewerThatExitedAreGoneAndTheirIdsImageNothing) {
    startServer();
    auto viewer = startViewer({0, 0, 400, 300}, {50, 50, 100, 100});
    const auto before = windowsOf(viewer->pid());
    EXPECT_EQ(before.size(), 1u);
    viewer->exit();
    EXPECT_TRUE(windowsOf(viewer->pid()).empty());
    // Ids of windows that have gone give an image without them, not a failure.
    const auto image = platform_->windowListImageFunction()(rectangle({0, 0, 400, 300}),
                                                            {before[0].windowNumber.value()},
                                                            platform::kWindowImageBestResolution);
    ASSERT_TRUE(image);
    EXPECT_EQ(imagePixel(*image, 100, 100), (sample::Rgb{0, 0, 0}));
}

// A listing asks the windows that showed nothing last time only whether they show now: one
// that has been mapped meanwhile must be listed in full all the same, wherever it now is.
TEST_F(WindowListTest, AWindowHiddenAtOneListingIsListedOnceItShows) {
    startServer();
    auto viewer = startViewer({0, 0, 400, 300}, {50, 50, 100, 100});
    xcb_connection_t* c = xcb_connect(server_->display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> closer(c, xcb_disconnect);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 30, 40, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_window_t inputOnly = xcb_generate_id(c);
    xcb_create_window(c, 0, inputOnly, screen->root, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c, inputOnly);
    auto sync = [&] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
    auto listed = [&]() -> std::optional<PointRect> {
        for (const auto& w : onScreen()) {
            EXPECT_NE(w.windowNumber, inputOnly);
            if (w.windowNumber == window) {
                return w.bounds;
            }
        }
        return std::nullopt;
    };
    sync();
    EXPECT_FALSE(listed());
    EXPECT_FALSE(listed());  // hidden at the listing before too

    xcb_map_window(c, window);
    sync();
    EXPECT_EQ(listed(), (PointRect{30, 40, 200, 100}));

    xcb_unmap_window(c, window);
    sync();
    EXPECT_FALSE(listed());
    const std::uint32_t place[] = {60, 70, 120, 90};
    xcb_configure_window(c, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         place);
    xcb_map_window(c, window);
    sync();
    EXPECT_EQ(listed(), (PointRect{60, 70, 120, 90}));
    EXPECT_EQ(windowsOf(viewer->pid()).size(), 1u);
}

}  // namespace
}  // namespace kelm::x11test
