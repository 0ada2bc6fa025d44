#pragma once
// Checking the failures that library code throws.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/failure.hpp"

namespace test_support {

// What standard error would show for the failure that `statement` throws,
// which must be of type FAILURE; a test failure, and "", when it throws none.
template <typename FAILURE, typename STATEMENT>
std::string FailureReport(STATEMENT&& statement) {
  try {
    statement();
  } catch (const FAILURE& failure) {
    std::ostringstream report;
    failure.Report(report);
    return report.str();
  }
  ADD_FAILURE() << "nothing was thrown";
  return "";
}

}  // namespace test_support
