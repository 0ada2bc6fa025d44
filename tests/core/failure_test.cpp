/*
 * Throws each kind of failure and checks its exit status and printed report through the common
 * base class Failure. A table pairs each throw with the exact text expected, and one loop runs
 * them all. Builds without NDEBUG also check that a broken KIV_ASSERT arrives as an InternalError.
 */
#include "core/failure.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "support/expect_failure.hpp"

namespace kiv {
namespace {

TEST(Failure, EachKindCarriesItsStatusAndReportsEachLineOfItsMessage) {
  struct Case {
    std::function<void()> fail;
    int status;
    const char* report;
  };
  // The prefix is repeated on each line of a message, while OutOfMemory puts its argument, the
  // work under way, into a sentence of its own.
  const Case cases[] = {
      {[] { throw Refusal("K must be at most 31, but 32 was given"); }, 1,
       "nk-oee: K must be at most 31, but 32 was given\n"},
      {[] { throw Refusal("first rule\nsecond rule"); }, 1, "nk-oee: first rule\nnk-oee: second rule\n"},
      {[] { throw OutOfMemory("running update 12"); }, 1,
       "nk-oee: not enough memory to go on while running update 12\n"},
      {[] { throw UsageError("-K needs a value after it, but none was given"); }, 2,
       "nk-oee: -K needs a value after it, but none was given\n"},
      {[] { throw WriteError("cannot write oee.csv: File too large"); }, 3,
       "nk-oee: cannot write oee.csv: File too large\n"},
      {[] { throw InternalError("no taxon is recorded at position 3"); }, 70,
       "nk-oee: internal error: no taxon is recorded at position 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    try {
      c.fail();
      // Without this, a case that threw nothing would pass unnoticed.
      ADD_FAILURE() << "nothing was thrown";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.Status(), c.status);
      std::ostringstream report;
      failure.Report(report);
      EXPECT_EQ(report.str(), c.report);
    }
  }
}

#ifndef NDEBUG
TEST(Failure, ABrokenAssertionIsAnInternalErrorNamingTheConditionAndItsPlace) {
  const int sites = 3;
  const std::string report = test_support::FailureReport<InternalError>([&] { KIV_ASSERT(sites > 4); });
  // rfind from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(report.rfind("nk-oee: internal error: sites > 4 does not hold (", 0), 0u) << report;
  EXPECT_NE(report.find("failure_test.cpp:"), std::string::npos) << report;
  KIV_ASSERT(sites == 3);  // holds: nothing happens
}
#endif

}  // namespace
}  // namespace kiv
