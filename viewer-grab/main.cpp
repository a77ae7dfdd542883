#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "capture/capture.h"
#include "grab/encode/jpeg_encoder.h"
#include "grab/grab.h"
#include "platform/x11/x11_platform.h"
#ifdef KELM_NATIVE_WAYLAND
#include "platform/per_process_platform.h"
#include "platform/wayland/compositor_presence.h"
#include "platform/wayland/desktop_window_source.h"
#include "platform/wayland/wayland_platform.h"
#endif
#include "program_flags.h"
#include "request/op_handlers.h"
#include "request/output_queue.h"
#include "request/reply_channel.h"
#include "request/request_loop.h"
#include "runtime/heap_policy.h"

namespace {

constexpr kelm::ProgramHelp kHelp{
    "kelm-viewer-grab", "usage: kelm-viewer-grab",
    "A helper for a host application: reads one JSON request per line on standard input and\n"
    "writes one JSON reply per line on standard output until standard input ends. It captures\n"
    "the windows of a given process, finds the composition inside its viewer and answers with\n"
    "a JPEG of it. Operations: status, request, warm, stop, grab. The protocol is described in\n"
    "kelm-viewer-grab(1) and in protocol.md beside its JSON schemas.\n"
    "\n"
    "  --help     show this text (only as the sole argument)\n"
    "  --version  show the version (only as the sole argument)\n"
    "\n"
    "Any other argument is ignored.\n"};

// What a grab allocates besides its image, once, from the heap (the finder's grids, the
// scaled rows, the JPEG bands and file, the reply line): about 4 MB for a 2560 x 1440 screen,
// but not all of it fits the gaps its blocks leave each other, and with 4 MB kept the joined
// file still came from fresh pages.
constexpr std::size_t kFirstGrabHeap = std::size_t{6} << 20;

// The one place that names a backend: everything above the seam sees only the Platform.
// X11 (Xvfb, window managers, Xwayland) serves where an X server runs; beside a Wayland
// compositor, a process without X windows is served by the native Wayland backend, and
// without an X server that backend alone serves. `prepared` runs once the backend is ready
// for its first capture (at once for the Wayland backend alone).
std::shared_ptr<kelm::platform::Platform> choosePlatform(std::function<void()> prepared) {
#ifdef KELM_NATIVE_WAYLAND
    namespace wayland = kelm::platform::wayland;
    if (wayland::waylandCompositorPresent()) {
        auto native = wayland::makeWaylandPlatform(wayland::makeDesktopWindowSource());
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            prepared();
            return native;
        }
        return kelm::platform::makePerProcessPlatform(
            kelm::platform::makePreparedX11Platform({}, std::move(prepared)), std::move(native));
    }
#endif
    return kelm::platform::makePreparedX11Platform({}, std::move(prepared));
}

}  // namespace

int main(int argc, char** argv) {
    if (kelm::answerProgramFlag(argc, argv, kHelp)) {
        return 0;
    }
    // A parent that goes away closes our output; writes then fail instead of killing us.
    std::signal(SIGPIPE, SIG_IGN);
    kelm::runtime::useSharedWarmHeap();

    // Created once and never destroyed: workers may still use them while the process ends.
    // The X connection, the encoder and the heap get ready in the background, so that the
    // first grab does not wait for them; a request that comes sooner does that work itself.
    // The connection is started first, before any other thread: it is the longest part of a
    // first grab and the part all the others wait for. The heap's warm memory is handed over
    // once the screen's image block is mapped, which would otherwise take it, and right away:
    // the first grab's find follows soon after. THREADS.md beside this file lists every thread
    // the helper starts and what ends it.
    auto* warmHeap = new kelm::runtime::WarmHeap();
    const auto capture = kelm::Capture::create(choosePlatform([warmHeap] { warmHeap->release(); }));
    auto* output = new kelm::OutputQueue(STDOUT_FILENO);
    auto* replies = new kelm::ReplyChannel(*output);
    try {
        std::thread([warmHeap] {
            try {
                warmHeap->fill(kFirstGrabHeap);
                kelm::prepareJPEGEncoder();
            } catch (...) {
                // Only a head start was lost.
            }
        }).detach();
    } catch (const std::system_error&) {
    }
    const auto* operations = new kelm::OperationTable(
        kelm::makeOperations(capture, std::make_shared<kelm::GrabService>(capture)));

    kelm::serveRequests(STDIN_FILENO, *operations, *replies, [&] { capture->stopStream(); });
    // Requests still running are abandoned: end without running destructors under them.
    ::_exit(0);
}
