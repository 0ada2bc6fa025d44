/*
 * Checks that Fail throws a Failure while a FailureCapture is alive on the calling thread, and
 * otherwise prints the message and exits with the status. The exiting cases run as death tests, in
 * a child process.
 */
#include "core/fatal.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kiv {
namespace {

TEST(FailureCapture, TurnsFailIntoAFailureCarryingItsStatusAndMessage) {
  const FailureCapture capture;
  try {
    Fail(exit_status::kWriteFailed, "\"x\" could not be created: Is a directory");
    FAIL() << "Fail returned";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.status, exit_status::kWriteFailed);
    EXPECT_EQ(failure.message, "\"x\" could not be created: Is a directory");
  }
}

TEST(FailureCaptureDeathTest, FailEndsTheProcessAgainOnceTheLastCaptureIsGone) {
  EXPECT_EXIT(
      {
        {
          const FailureCapture outer;
          { const FailureCapture inner; }
          try {
            // The inner capture is already gone, yet the outer one must still turn this into an
            // exception, which is swallowed so that the last Fail is reached.
            Fail(exit_status::kUsage, "still captured");
          } catch (const Failure&) {
          }
        }
        Fail(exit_status::kRefused, "no longer captured");
      },
      testing::ExitedWithCode(exit_status::kRefused), "^nk-oee: no longer captured\n$");
}

TEST(FailureCaptureDeathTest, CapturesOnlyOnItsOwnThread) {
  EXPECT_EXIT(
      {
        const FailureCapture capture;
        std::thread([] { Fail(exit_status::kWriteFailed, "on another thread"); }).join();
      },
      testing::ExitedWithCode(exit_status::kWriteFailed), "^nk-oee: on another thread\n$");
}

}  // namespace
}  // namespace kiv
