// A desktop started once for a whole test program and shared by its tests: starting one takes
// seconds, and when it fails every test fails with the reason and the desktop's logs.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>

namespace kelm::waylandtest {

// `Fixture` is the test class deriving from this one, so that each fixture has its own desktop.
template <typename Fixture, typename Desktop>
class SharedDesktopTest : public ::testing::Test {
  protected:
    // For the fixture's SetUpTestSuite: `start` returns the desktop, or throws.
    template <typename Start>
    static void startDesktop(Start start) {
        try {
            desktop_ = start();
        } catch (const std::exception& error) {
            startError_ = error.what();  // with the desktop's logs
        }
    }
    static void TearDownTestSuite() { desktop_.reset(); }

    // A fixture's own SetUp opens with the same assertion.
    void SetUp() override { ASSERT_TRUE(desktop_) << startError_; }

    static inline std::unique_ptr<Desktop> desktop_;
    static inline std::string startError_;
};

}  // namespace kelm::waylandtest
