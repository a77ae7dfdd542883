#include "request/reply_channel.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "grab/encode/base64.h"

namespace kelm {
namespace {

// Indent -1 keeps the text on one line; strict makes invalid UTF-8 throw, which send() turns into
// a dropped reply.
std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
}

bool hasBinaryMember(const Json& reply) {
    return reply.is_object() && std::any_of(reply.begin(), reply.end(),
                                            [](const Json& value) { return value.is_binary(); });
}

}  // namespace

std::string ReplyChannel::line(const Json& reply) {
    if (!hasBinaryMember(reply)) {
        return compact(reply) + '\n';
    }
    // The object written member by member, in the order the serializer keeps, as it would
    // write it: {"key":value,...}.
    struct Member {
        std::string head;  // "key": and the value's text, or its opening quote for bytes
        const Json::binary_t* bytes = nullptr;
    };
    std::vector<Member> members;
    std::size_t size = 3;  // braces and the line feed
    for (auto it = reply.begin(); it != reply.end(); ++it) {
        Member member{compact(it.key()) + ':'};
        if (it->is_binary()) {
            member.bytes = &it->get_binary();
            member.head += '"';
            size += base64Length(member.bytes->size()) + 1;
        } else {
            member.head += compact(*it);
        }
        // The sum must match what the loop below writes, as that goes through a raw pointer
        // without bounds checks. Bytes 1, 2, 3 under "data" plus "ok":true give 3 + (8 + 4 + 1) +
        // (1 + 9) = 26.
        size += member.head.size() + (members.empty() ? 0 : 1);
        members.push_back(std::move(member));
    }

    std::string text(size, '\0');
    char* out = text.data();
    *out++ = '{';
    for (const Member& member : members) {
        if (out != text.data() + 1) {
            *out++ = ',';
        }
        out = std::copy(member.head.begin(), member.head.end(), out);
        if (member.bytes != nullptr) {
            base64Into(*member.bytes, out);
            out += base64Length(member.bytes->size());
            *out++ = '"';
        }
    }
    *out++ = '}';
    *out = '\n';
    return text;
}

void ReplyChannel::send(const Json& reply, Written written) {
    std::string text;
    try {
        text = line(reply);
    } catch (const Json::exception&) {
        if (written) {
            written();
        }
        return;
    }
    output_.submit(std::move(text), std::move(written));
}

}  // namespace kelm
