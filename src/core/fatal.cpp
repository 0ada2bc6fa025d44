/*
 * Ends the process after one line on the error stream, unless a per-thread count of live captures
 * turns the failure into an exception.
 */
#include "core/fatal.hpp"

#include <cstdlib>
#include <iostream>

namespace kiv {

namespace {

// A count rather than a flag, so ending an inner capture leaves the outer one in force.
thread_local int capture_depth = 0;

}  // namespace

void Fail(int status, const std::string& message) {
  if (capture_depth > 0) throw Failure{status, message};
  std::cout.flush();
  WriteFailure(std::cerr, message);
  std::exit(status);
}

void WriteFailure(std::ostream& os, const std::string& message) {
  os << "nk-oee: " << message << std::endl;
}

FailureCapture::FailureCapture() { ++capture_depth; }

FailureCapture::~FailureCapture() { --capture_depth; }

}  // namespace kiv
