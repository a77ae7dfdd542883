#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace kelm::waylandtest {

// A video source node on the test's PipeWire daemon, playing a compositor's window stream:
// shared-memory buffers of a fixed size and format, each frame painted by the test, with a
// VideoCrop region where asked.
class PipeWireProducer {
  public:
    struct Crop {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    struct Options {
        int width = 320;
        int height = 200;
        bool alpha = false;        // BGRA, else BGRx
        int rowPadding = 0;        // bytes after each row's pixels
        std::optional<Crop> crop;  // sent with every frame
    };
    // In memory: blue, green, red, alpha (or unused).
    using Painter = std::function<std::uint32_t(int x, int y)>;

    // Connects to the daemon this process uses and waits until the node exists. Throws
    // std::runtime_error when it does not.
    explicit PipeWireProducer(const Options& options);
    ~PipeWireProducer();
    PipeWireProducer(const PipeWireProducer&) = delete;
    PipeWireProducer& operator=(const PipeWireProducer&) = delete;

    std::uint32_t nodeId() const;
    // Waits until a consumer is linked and the stream runs.
    bool awaitStreaming(std::chrono::milliseconds timeout);
    // Paints one frame over the whole buffer and sends it; false when no buffer could be sent
    // in time (no consumer linked).
    bool send(const Painter& painter, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends the frame again and again until `arrived` (given how long it may wait) says it came.
    // The first frames after a consumer connects may be lost while its end of the link is not
    // running yet, as they may from a compositor: a compositor draws again on the next change,
    // and a test that needs a frame through does so here.
    bool sendUntil(const Painter& painter,
                   const std::function<bool(std::chrono::milliseconds)>& arrived,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends a buffer that carries no picture (an empty chunk), as compositors do for a cursor
    // move.
    bool sendEmpty(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Changes the crop region of the frames sent from now on.
    void setCrop(std::optional<Crop> crop);
    // Pauses the stream, or lets it run again, as a compositor does with a window that went;
    // returns once the daemon has the change.
    void setActive(bool active);

    struct State;

  private:
    State* state_;
};

}  // namespace kelm::waylandtest
