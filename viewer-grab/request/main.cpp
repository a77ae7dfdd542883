#include <unistd.h>
#include <csignal>

#include "request/output_queue.h"
#include "request/reply_channel.h"
#include "request/request_loop.h"

int main() {
    // A parent that goes away closes our output; writes then fail instead of killing us.
    std::signal(SIGPIPE, SIG_IGN);

    static kelm::OutputQueue output(STDOUT_FILENO);
    static kelm::ReplyChannel replies(output);
    static const kelm::OperationTable operations = {
        {"status", nullptr}, {"request", nullptr}, {"warm", nullptr},
        {"stop", nullptr},   {"grab", nullptr},
    };

    kelm::serveRequests(STDIN_FILENO, operations, replies, nullptr);
    // Requests still running are abandoned: end without running destructors under them.
    ::_exit(0);
}
