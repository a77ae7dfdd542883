#include "base/failure.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <utility>

namespace kelm {
namespace {

// Whoever catches a failure only as a std::exception still learns what failed.
TEST(GrabFailure, WhatNamesTheReasonAndTheSentence) {
    const std::pair<GrabFailure, std::string> cases[] = {
        {GrabFailure::timeout("The screen capture"),
         "timeout: The screen capture did not answer in time."},
        {GrabFailure::other("grab needs sizes."), "error: grab needs sizes."},
        {GrabFailure::noFrame(), "no-frame: No frame arrived from the screen."},
    };
    for (const auto& [failure, expected] : cases) {
        const std::exception& caught = failure;
        EXPECT_EQ(std::string(caught.what()), expected);
    }
    // A copy outliving its original keeps the text (the thrown object is a copy).
    const GrabFailure copy = [] {
        const GrabFailure original = GrabFailure::notFound("Nothing here.");
        return GrabFailure(original);
    }();
    EXPECT_EQ(std::string(copy.what()), "not-found: Nothing here.");
}

}  // namespace
}  // namespace kelm
