#include <malloc.h>
#include <unistd.h>

#include <csignal>

#include "capture/capture.h"
#include "grab/grab.h"
#include "platform/x11/x11_platform.h"
#include "request/op_handlers.h"
#include "request/output_queue.h"
#include "request/reply_channel.h"
#include "request/request_loop.h"

int main() {
    // A parent that goes away closes our output; writes then fail instead of killing us.
    std::signal(SIGPIPE, SIG_IGN);
    // One heap for all workers: a grab's large scratch blocks (a scaled crop is megabytes) are
    // then reused by whichever worker runs the next grab instead of kept once per thread.
    // Workers allocate little else, so sharing the heap costs no measurable time.
    mallopt(M_ARENA_MAX, 1);

    // Created once and never destroyed: workers may still use them while the process ends.
    auto* output = new kelm::OutputQueue(STDOUT_FILENO);
    auto* replies = new kelm::ReplyChannel(*output);
    const auto capture = kelm::Capture::create(kelm::platform::makeX11Platform());
    const auto* operations = new kelm::OperationTable(
        kelm::makeOperations(capture, std::make_shared<kelm::GrabService>(capture)));

    kelm::serveRequests(STDIN_FILENO, *operations, *replies, [&] { capture->stopStream(); });
    // Requests still running are abandoned: end without running destructors under them.
    ::_exit(0);
}
