/*
 * Checks how a failure becomes the reason and detail of a reply. GrabFailure values carry both
 * themselves, and report() must recover them from an exception pointer. The later tests give
 * report() other exception types, which become errors except for one platform code that means
 * permission.
 */
#include "request/failure_report.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "platform/platform_error.h"

namespace kelm {
namespace {

struct Expected {
    GrabFailure failure;
    const char* reason;
    const char* detail;
};

TEST(GrabFailure, EveryCaseHasItsReasonAndSentence) {
    // notFound and other keep the given text, even when it is empty. timeout takes only the
    // subject and completes the sentence, so "The screen stream" becomes "The screen stream did
    // not answer in time." The remaining three have fixed sentences.
    const Expected cases[] = {
        {GrabFailure::notFound("The composition is not fully visible in the viewer (x)."),
         "not-found", "The composition is not fully visible in the viewer (x)."},
        {GrabFailure::notFound(""), "not-found", ""},
        {GrabFailure::timeout("The screen capture"), "timeout",
         "The screen capture did not answer in time."},
        {GrabFailure::timeout("The screen stream"), "timeout",
         "The screen stream did not answer in time."},
        {GrabFailure::other("grab needs sizes."), "error", "grab needs sizes."},
        {GrabFailure::other(""), "error", ""},
        {GrabFailure::permission(), "permission",
         "Screen Recording is not allowed for After Effects."},
        {GrabFailure::notRunning(), "not-running", "After Effects has no window on screen."},
        {GrabFailure::noFrame(), "no-frame", "No frame arrived from the screen."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.failure.reason(), c.reason);
        EXPECT_EQ(c.failure.detail(), c.detail);
        // The failure travels as a bare exception pointer, so report() has to find its type again
        // without losing either text.
        const FailureReport reported = report(std::make_exception_ptr(c.failure));
        EXPECT_EQ(reported.reason, c.reason);
        EXPECT_EQ(reported.detail, c.detail);
    }
}

TEST(FailureReport, PlatformErrorsArePermissionOnlyForADeclinedStream) {
    struct Case {
        std::string domain;
        std::int64_t code;
        const char* reason;
    };
    // Domain and code must both match: the declined code under another domain is an error, and so
    // is another code in the stream's domain.
    const Case cases[] = {
        {platform::kStreamErrorDomain, platform::kUserDeclined, "permission"},
        {platform::kStreamErrorDomain, -3802, "error"},
        {"kelm.x11", platform::kUserDeclined, "error"},
        {"kelm.x11", 0, "error"},
    };
    for (const auto& c : cases) {
        const auto reported =
            report(std::make_exception_ptr(platform::PlatformError(c.domain, c.code, "It broke.")));
        EXPECT_EQ(reported.reason, c.reason) << c.domain << " " << c.code;
        EXPECT_EQ(reported.detail, "It broke.");
    }
}

TEST(FailureReport, AnyOtherFailureIsAnError) {
    EXPECT_EQ(report(std::make_exception_ptr(std::runtime_error("disk full"))).reason, "error");
    EXPECT_EQ(report(std::make_exception_ptr(std::runtime_error("disk full"))).detail, "disk full");
    // A thrown int has no message to pass on, so only the reason is checked.
    EXPECT_EQ(report(std::make_exception_ptr(42)).reason, "error");
}

}  // namespace
}  // namespace kelm
