#pragma once

// A client connection to the compositor with a thread of its own that reads and dispatches its
// events. Every Wayland object of the connection is made, used and destroyed on that thread:
// others hand it work with post(), so no listener ever races the code that set it up.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct wl_display;

namespace kelm::platform::wayland {

class KdeConnection {
  public:
    // Connects to the compositor WAYLAND_DISPLAY names (or "wayland-0"); nullptr when none
    // answers. `lost` runs on the connection's thread once, when the compositor goes away.
    static std::unique_ptr<KdeConnection> open(std::function<void()> lost);
    ~KdeConnection();
    KdeConnection(const KdeConnection&) = delete;
    KdeConnection& operator=(const KdeConnection&) = delete;

    wl_display* display() const { return display_; }
    // Whether the compositor is still there. Tasks run after it went away too; they ask this.
    bool alive() const { return alive_.load(); }
    bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Runs `task` on the connection's thread, after the events read so far. Tasks still queued
    // when the connection is destroyed run during its destruction, on the destroying thread.
    void post(std::function<void()> task);
    // Starts reading events; listeners of the objects made before this see every event.
    void start();

  private:
    KdeConnection(wl_display* display, std::function<void()> lost);
    void run();
    void runTasks();
    // Reads and dispatches what the compositor sent; false once the connection broke.
    bool dispatch(short revents);
    void markLost();

    wl_display* display_;
    std::function<void()> lost_;
    int wake_ = -1;  // an eventfd that post() and the destructor signal
    std::atomic<bool> alive_{true};
    std::atomic<bool> stopping_{false};
    std::mutex tasksMutex_;
    std::vector<std::function<void()>> tasks_;
    std::thread thread_;
};

}  // namespace kelm::platform::wayland
