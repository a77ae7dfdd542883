// Replies of a megabyte and more, of a photo-like composition on a private X server: standard
// input ending while they are under way, and a parent that stops reading them for a while.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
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
using namespace std::chrono_literals;

class LargeReplies : public ::testing::Test {
  protected:
    static constexpr x11test::Area kComposition{100, 50, 1600, 900};

    std::string grab(int id, Json fields = Json::object()) const {
        Json request = {
            {"id", id}, {"op", "grab"}, {"pid", viewer_.pid()}, {"sizes", {{1600, 900}}}};
        request.update(fields);
        return request.dump() + "\n";
    }

    std::vector<std::string> helperEnvironment() const { return {"DISPLAY=" + xvfb_.display()}; }

    x11test::XvfbServer xvfb_{{.width = 1920, .height = 1080, .depth = 24, .monitors = {}}};
    x11test::SampleViewer viewer_{
        xvfb_.display(), {0, 0, 1800, 1000}, kComposition, false, {"--pattern", "photo"}};
};

// The lines of `output`, each of which must be a whole reply; false when the output ends inside
// one.
bool wholeLines(const std::string& output, std::vector<Json>& replies) {
    std::size_t start = 0;
    for (std::size_t feed; (feed = output.find('\n', start)) != std::string::npos;
         start = feed + 1) {
        replies.push_back(Json::parse(output.substr(start, feed - start), nullptr, false));
    }
    return start == output.size();
}

// Eight full-size grabs at the highest quality, each reply about 2.5 MB, and standard input
// closed as soon as the first reply is under way: the writer is then busy with a reply larger
// than the pipe while the others finish around the end. What was written must end with a whole
// line, however the end fell.
TEST_F(LargeReplies, EndOfInputWhileLargeRepliesAreUnderWayEndsTheOutputWithAWholeLine) {
    constexpr int kRuns = 30;
    std::string grabs;
    for (int id = 0; id < 8; ++id) {
        grabs += grab(id, {{"maxEdge", 0}, {"quality", 1.0}});
    }
    int cut = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ChildProcess helper(KELM_VIEWER_GRAB, {}, helperEnvironment());
        ASSERT_TRUE(helper.write(grabs));
        // Generous: the bound only turns a helper that never answers into a failure.
        ASSERT_TRUE(helper.outputWaiting(2min)) << "no reply began";
        helper.closeInput();
        const std::string output = helper.readRest(2min);
        EXPECT_EQ(helper.wait(), 0);

        std::vector<Json> replies;
        if (!wholeLines(output, replies)) {
            ++cut;
            ADD_FAILURE() << "the output ends inside a reply, " << output.size() << " bytes";
        }
        // The reply that had begun when the input ended was handed over before: it is whole.
        ASSERT_FALSE(replies.empty());
        for (const Json& reply : replies) {
            ASSERT_FALSE(reply.is_discarded()) << "a line that is no JSON";
            EXPECT_EQ(reply.at("ok"), true) << reply.dump().substr(0, 300);
            EXPECT_GT(reply.at("data").get_ref<const std::string&>().size(), 1u << 20);
        }
    }
    EXPECT_EQ(cut, 0) << "of " << kRuns << " runs";
}

// A parent polling at 50 grabs a second stops reading for 12 s. The helper must not hold the
// replies it cannot hand over (a megabyte each) nor take in work it cannot answer: it stops
// reading requests instead, so the parent's writes wait. Once reading resumes, every request
// written is answered once.
TEST_F(LargeReplies, AParentThatStopsReadingSlowsTheHelperDownAndLosesNoReply) {
    ChildProcess helper(KELM_VIEWER_GRAB, {}, helperEnvironment());

    std::atomic<bool> stop{false};
    std::atomic<bool> writerDone{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        while (!stop) {
            // Waits while the helper reads no requests.
            if (!helper.write(grab(written))) {
                ADD_FAILURE() << "the helper closed its input";
                break;
            }
            ++written;
            std::this_thread::sleep_for(20ms);
        }
        writerDone = true;
    });

    std::size_t mostResident = 0;
    const auto sample = [&] {
        mostResident = std::max(mostResident, test::figuresOf(helper.pid()).residentBytes);
    };
    const auto readingResumes = std::chrono::steady_clock::now() + 12s;
    while (std::chrono::steady_clock::now() < readingResumes) {
        sample();
        std::this_thread::sleep_for(100ms);
    }
    stop = true;

    // The writer's last write goes through once the helper reads again; after that, one reply
    // for every request written.
    std::set<int> answered;
    int failures = 0;
    while (!writerDone || answered.size() < static_cast<std::size_t>(written.load())) {
        const auto line = helper.readLine(2min);  // the bound only turns a loss into a failure
        if (!line) {
            ADD_FAILURE() << "no reply after " << answered.size() << " of " << written;
            break;
        }
        const Json reply = Json::parse(*line);
        EXPECT_TRUE(answered.insert(reply.at("id").get<int>()).second) << "second reply";
        failures += reply.at("ok") == true ? 0 : 1;
        sample();
    }
    writer.join();
    helper.closeInput();
    EXPECT_EQ(helper.readRest(), "") << "more replies than requests";
    EXPECT_EQ(helper.wait(), 0);

    EXPECT_EQ(answered.size(), static_cast<std::size_t>(written.load()));
    EXPECT_EQ(failures, 0);
#ifndef __SANITIZE_ADDRESS__  // its shadow and its quarantine of freed memory are its own
    EXPECT_LT(mostResident, std::size_t{200} << 20) << "MB: " << (mostResident >> 20);
#endif
    // A grab's reply is a megabyte: a stalled reader must have held up at least dozens.
    EXPECT_GT(written.load(), 100);
}

}  // namespace
}  // namespace kelm
