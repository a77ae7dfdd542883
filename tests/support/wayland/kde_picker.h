#pragma once

// A test's hands on a headless KWin: KDE's fake input (a Wayland protocol KWin offers to the
// programs a .desktop file grants it) clicks and types into the desktop portal's window picker,
// which plasma window management finds on the screen. The test program must be granted both
// interfaces (KdeDesktop::Options::inputPrograms).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;
struct org_kde_plasma_window_management;

namespace kelm::waylandtest {

class KdePicker {
  public:
    enum class Answer { share, cancel };

    // Connects to the compositor at `runtimeDir`/`waylandDisplay`. Throws std::runtime_error
    // when KWin does not offer the interfaces to this program.
    KdePicker(const std::string& runtimeDir, const std::string& waylandDisplay);
    ~KdePicker();
    KdePicker(const KdePicker&) = delete;
    KdePicker& operator=(const KdePicker&) = delete;

    // Waits for the portal's picker to show, answers it as `answer` says (share: the first
    // window of the list is clicked, then Return; cancel: Escape) and waits until it is gone.
    // False when no picker came or it did not close.
    bool answer(Answer answer, std::chrono::milliseconds within = std::chrono::seconds(30));

    struct Geometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    struct Window;
    struct Windows;

  private:
    void close();
    // Dispatches the compositor's events for at most `timeout`.
    void dispatch(std::chrono::milliseconds timeout);
    std::optional<Geometry> picker() const;
    void click(double x, double y);
    void key(std::uint32_t code);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* input_ = nullptr;
    org_kde_plasma_window_management* manager_ = nullptr;
    std::unique_ptr<Windows> windows_;
};

}  // namespace kelm::waylandtest
