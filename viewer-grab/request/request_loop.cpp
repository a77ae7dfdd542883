#include "request/request_loop.h"

#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "request/line_reader.h"
#include "request/request_parser.h"
#include "runtime/lane.h"

namespace kelm {

void serveRequests(int inputFd, const OperationTable& operations, ReplyChannel& replies,
                   const std::function<void()>& atEnd) {
    // Shared with the workers and the writer, which may outlive this call when the process ends
    // under them.
    auto room =
        std::make_shared<std::counting_semaphore<kMostRequestsInFlight>>(kMostRequestsInFlight);
    const ReplyChannel::Written leave = [room] { room->release(); };
    std::vector<std::shared_ptr<runtime::Lane>> lanes;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        lanes.push_back(std::make_shared<runtime::Lane>(kMostRunningPerOperation));
    }

    LineReader reader(inputFd);
    std::string line;
    while (reader.next(line)) {
        std::optional<Json> request = parseRequest(line);
        if (!request) {
            continue;
        }
        room->acquire();
        const Operation* chosen = chosenOperation(*request, operations);
        if (chosen == nullptr) {
            // Nothing to wait for: the unknown-operation reply is made here, without a worker.
            handle(*request, operations, replies, leave);
            continue;
        }
        lanes[static_cast<std::size_t>(chosen - operations.data())]->submit(
            [request = std::move(*request), &operations, &replies, leave] {
                // While replies cannot leave, a request starts no work whose reply would only
                // wait behind them: it waits here, holding nothing but itself.
                replies.awaitRoom();
                handle(request, operations, replies, leave);
            });
    }
    if (atEnd) {
        atEnd();
    }
    replies.drainAndClose();
}

}  // namespace kelm
