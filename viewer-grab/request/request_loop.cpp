#include "request/request_loop.h"

#include <memory>
#include <semaphore>
#include <string>

#include "request/line_reader.h"
#include "request/request_parser.h"
#include "runtime/worker.h"

namespace kelm {

void serveRequests(int inputFd, const OperationTable& operations, ReplyChannel& replies,
                   const std::function<void()>& atEnd) {
    // Shared with the workers, which may outlive this call when the process ends under them.
    auto room =
        std::make_shared<std::counting_semaphore<kMostRequestsInFlight>>(kMostRequestsInFlight);
    LineReader reader(inputFd);
    std::string line;
    while (reader.next(line)) {
        std::optional<Json> request = parseRequest(line);
        if (!request) {
            continue;
        }
        if (chosenOperation(*request, operations) == nullptr) {
            // Nothing to wait for: the unknown-operation reply is made here, without a worker.
            handle(*request, operations, replies);
            continue;
        }
        room->acquire();
        runtime::spawn([request = std::move(*request), &operations, &replies, room] {
            struct Release {
                std::counting_semaphore<kMostRequestsInFlight>& slots;
                ~Release() { slots.release(); }
            } release{*room};
            handle(request, operations, replies);
        });
    }
    if (atEnd) {
        atEnd();
    }
    replies.drain();
}

}  // namespace kelm
