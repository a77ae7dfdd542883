// Ten thousand requests written at once, warm, status and grab mixed, against an X server that
// is not there and against one that is: each is answered exactly once, with the answer it gets
// when it comes alone, and none with "timeout" (which would claim the platform did not answer),
// while the helper holds a bounded number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "process_figures.h"
#include "sample_viewer.h"
#include "xvfb_server.h"

namespace kelm {
namespace {

using test::ChildProcess;
using Json = nlohmann::json;

constexpr int kRequests = 10'000;

// Threads the helper may hold at once, whatever comes: requests beyond those that run wait as
// data, not each on a thread of its own.
constexpr int kMostThreads = 256;

// Writes every request at once and gathers one reply per id; counts the helper's threads on the
// way.
std::map<int, Json> burst(ChildProcess& helper, const std::vector<Json>& requests) {
    int mostThreads = 0;
    std::thread writer([&] {
        std::string all;
        for (const Json& request : requests) {
            all += request.dump() + "\n";
        }
        EXPECT_TRUE(helper.write(all));
    });
    std::map<int, Json> replies;
    while (replies.size() < requests.size()) {
        // Generous: the bound only turns a lost reply into a failure on a loaded machine.
        const auto line = helper.readLine(std::chrono::minutes(2));
        if (!line) {
            ADD_FAILURE() << "no reply after " << replies.size() << " replies";
            break;
        }
        const Json reply = Json::parse(*line);
        const int id = reply.at("id").get<int>();
        EXPECT_TRUE(replies.emplace(id, reply).second) << "second reply for " << id;
        if (replies.size() % 16 == 0) {
            mostThreads = std::max(mostThreads, test::figuresOf(helper.pid()).threads);
        }
    }
    EXPECT_LT(mostThreads, kMostThreads);
    writer.join();
    helper.closeInput();
    EXPECT_EQ(helper.readRest(), "") << "more replies than requests";
    EXPECT_EQ(helper.wait(), 0);
    return replies;
}

// Warms pid until its stream runs; a warm on a loaded machine may time out, a second rarely.
void startStream(ChildProcess& helper, int pid) {
    constexpr int kAttempts = 5;
    Json reply;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        ASSERT_TRUE(helper.write(
            Json({{"id", -1}, {"op", "warm"}, {"pid", pid}, {"seconds", 60}}).dump() + "\n"));
        const auto line = helper.readLine(std::chrono::minutes(1));
        ASSERT_TRUE(line) << "no reply to the warm";
        reply = Json::parse(*line);
        if (reply.at("ok") == true) {
            return;
        }
    }
    FAIL() << "the stream never started: " << reply.dump();
}

Json failure(const std::string& reason, const std::string& detail) {
    return {{"ok", false}, {"reason", reason}, {"detail", detail}};
}

// The reply without its id.
Json withoutId(Json reply) {
    reply.erase("id");
    return reply;
}

TEST(RequestBurst, WithoutAnXServerEveryRequestGetsItsOwnAnswer) {
    // No server listens on this display number.
    ChildProcess helper(KELM_VIEWER_GRAB, {}, {"DISPLAY=:32767"});
    const Json denied = failure("permission", "Screen Recording is not allowed for After Effects.");
    std::vector<Json> requests;
    std::vector<Json> expected;
    for (int id = 0; id < kRequests; ++id) {
        // Warms for many processes: each starts a stream of its own, raced against its limit.
        const int pid = 1000 + id;
        switch (id % 3) {
            case 0:
                requests.push_back({{"id", id}, {"op", "warm"}, {"pid", pid}});
                expected.push_back(denied);
                break;
            case 1:
                requests.push_back({{"id", id}, {"op", "status"}});
                expected.push_back({{"ok", true}, {"permission", false}, {"streaming", false}});
                break;
            default:
                requests.push_back(
                    {{"id", id}, {"op", "grab"}, {"pid", pid}, {"sizes", {{640, 360}}}});
                expected.push_back(denied);
        }
    }
    const auto replies = burst(helper, requests);
    ASSERT_EQ(replies.size(), requests.size());
    for (const auto& [id, reply] : replies) {
        EXPECT_EQ(withoutId(reply), expected.at(static_cast<std::size_t>(id))) << reply.dump();
    }
}

TEST(RequestBurst, AgainstAnXServerEveryRequestGetsItsOwnAnswer) {
    constexpr x11test::Area kComposition{40, 40, 160, 90};
    x11test::XvfbServer xvfb({.width = 640, .height = 480, .depth = 24, .monitors = {}});
    x11test::SampleViewer viewer(xvfb.display(), {0, 0, 600, 440}, kComposition);
    ChildProcess helper(KELM_VIEWER_GRAB, {}, {"DISPLAY=" + xvfb.display()});
    const int pid = viewer.pid();
    // The stream runs before the burst, so the warms in it find it running. A start raced
    // against thousands of grabs on a loaded machine may rightly outlast its 3 second limit;
    // how warms share a start is held by the capture's own tests.
    ASSERT_NO_FATAL_FAILURE(startStream(helper, pid));
    constexpr int kNoSuchProcess = 2147483647;
    // Four in ten warm the viewer, three ask the status, one grabs the viewer (the costly one,
    // a capture and a JPEG each) and two grab a process that has no window.
    const auto kind = [](int id) { return std::array{0, 0, 0, 0, 1, 1, 1, 2, 3, 3}[id % 10]; };
    std::vector<Json> requests;
    for (int id = 0; id < kRequests; ++id) {
        switch (kind(id)) {
            case 0:
                requests.push_back({{"id", id}, {"op", "warm"}, {"pid", pid}, {"seconds", 60}});
                break;
            case 1:
                requests.push_back({{"id", id}, {"op", "status"}});
                break;
            case 2:
                requests.push_back({{"id", id},
                                    {"op", "grab"},
                                    {"pid", pid},
                                    {"sizes", {{160, 90}}},
                                    {"maxEdge", 64}});
                break;
            default:
                requests.push_back(
                    {{"id", id}, {"op", "grab"}, {"pid", kNoSuchProcess}, {"sizes", {{160, 90}}}});
        }
    }
    const auto replies = burst(helper, requests);
    ASSERT_EQ(replies.size(), requests.size());
    const std::vector<int> rect = {kComposition.x, kComposition.y, kComposition.width,
                                   kComposition.height};
    for (const auto& [id, reply] : replies) {
        switch (kind(id)) {
            case 0:
                EXPECT_EQ(withoutId(reply), Json({{"ok", true}, {"streaming", true}}))
                    << reply.dump();
                break;
            case 1:
                // Whether the stream runs yet depends on the order; the answer is whole.
                ASSERT_EQ(reply.at("ok"), true) << reply.dump();
                EXPECT_EQ(reply.at("permission"), true);
                EXPECT_TRUE(reply.at("streaming").is_boolean());
                break;
            case 2: {
                ASSERT_EQ(reply.at("ok"), true) << reply.dump();
                EXPECT_EQ(reply.at("rect"), rect);
                const std::string source = reply.at("source");
                EXPECT_TRUE(source == "stream" || source == "windows" || source == "region")
                    << source;
                break;
            }
            default:
                EXPECT_EQ(withoutId(reply),
                          failure("not-running", "After Effects has no window on screen."))
                    << reply.dump();
        }
    }
}

}  // namespace
}  // namespace kelm
