#include <unistd.h>

#include <csignal>
#include <system_error>
#include <thread>

#include "capture/capture.h"
#include "grab/grab.h"
#include "grab/jpeg_encoder.h"
#include "platform/x11/x11_platform.h"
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

}  // namespace

int main(int argc, char** argv) {
    if (kelm::answerProgramFlag(argc, argv, kHelp)) {
        return 0;
    }
    // A parent that goes away closes our output; writes then fail instead of killing us.
    std::signal(SIGPIPE, SIG_IGN);
    kelm::runtime::useSharedWarmHeap();

    // Created once and never destroyed: workers may still use them while the process ends.
    auto* output = new kelm::OutputQueue(STDOUT_FILENO);
    auto* replies = new kelm::ReplyChannel(*output);
    // The X connection and the encoder get ready in the background, so that the first grab
    // does not wait for them; a request that comes sooner does that work itself.
    const auto capture = kelm::Capture::create(kelm::platform::makePreparedX11Platform());
    try {
        std::thread([] {
            try {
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
