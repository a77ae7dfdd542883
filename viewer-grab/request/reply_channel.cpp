#include "request/reply_channel.h"

namespace kelm {

void ReplyChannel::send(const Json& reply) {
    std::string line;
    try {
        line = reply.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
    } catch (const Json::exception&) {
        return;
    }
    line.push_back('\n');
    output_.submit(std::move(line));
}

}  // namespace kelm
