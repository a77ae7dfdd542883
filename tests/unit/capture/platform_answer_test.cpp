/*
 * Checks how the await helpers turn a platform call that answers through a completion into a plain
 * return value. The first answer wins, whichever thread gives it, and a completion dropped without
 * an answer counts as an error.
 */
#include "capture/platform_answer.h"

#include <gtest/gtest.h>

#include <thread>

namespace kelm {
namespace {

using platform::PlatformError;
using platform::Result;

TEST(AwaitPlatform, AnswerFromAnotherThreadArrivesAndASecondOneIsIgnored) {
    std::thread platformThread;
    const Result<int> answer = awaitPlatform<int>([&](auto complete) {
        // The thread holds its own copy of the completion, because the second call may come after
        // awaitPlatform has returned.
        platformThread = std::thread([complete] {
            complete(5);
            complete(PlatformError("test", 1, "too late"));
        });
    });
    // The thread must be joined before its destructor runs, or the program terminates.
    platformThread.join();
    ASSERT_TRUE(std::holds_alternative<int>(answer));
    EXPECT_EQ(std::get<int>(answer), 5);
}

TEST(AwaitPlatform, CompletionDroppedUnansweredBecomesAnError) {
    // A platform that lets go of the completion without calling it must not hang the worker.
    const Result<int> answer = awaitPlatform<int>([](auto complete) { (void)complete; });
    ASSERT_TRUE(std::holds_alternative<PlatformError>(answer));
    EXPECT_EQ(std::get<PlatformError>(answer).domain(), platform::kStreamErrorDomain);
}

TEST(AwaitPlatformError, PassesTheErrorOrNothing) {
    // An empty optional means the call succeeded.
    EXPECT_FALSE(awaitPlatformError([](auto complete) { complete(std::nullopt); }));
    const auto error = awaitPlatformError([](auto complete) {
        complete(PlatformError(platform::kStreamErrorDomain, platform::kUserDeclined, "no"));
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), platform::kUserDeclined);
}

}  // namespace
}  // namespace kelm
