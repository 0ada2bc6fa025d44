#pragma once
// Ending a run that cannot go on: one line on standard error, then the exit
// status that names the kind of failure.

#include <ostream>
#include <string>

namespace kiv {

// Exit statuses of the program, as the README lists them.
namespace exit_status {
inline constexpr int kSuccess = 0;
inline constexpr int kRefused = 1;      // settings refused, or a run that cannot go on
inline constexpr int kUsage = 2;        // malformed or unknown command-line arguments
inline constexpr int kWriteFailed = 3;  // a file that cannot be created or written
}  // namespace exit_status

// Writes "nk-oee: <message>" and a line end to standard error and ends the
// process with `status`.  Every line of every data file is flushed as it is
// written, so nothing complete is lost by ending here.
//
// While a FailureCapture lives on the calling thread, it throws a Failure
// instead and writes nothing.
[[noreturn]] void Fail(int status, const std::string& message);

// The line that names a failure: "nk-oee: <message>" and a line end.
void WriteFailure(std::ostream& os, const std::string& message);

// What a captured Fail throws: the status it would have ended the process
// with and its message without the "nk-oee: " prefix.
struct Failure {
  int status;
  std::string message;
};

// Turns Fail into a thrown Failure on this thread for as long as it lives, so
// that code which ends the process on bad input can be driven in-process
// (the front door under a fuzzer).  Captures nest; other threads, and this
// one once the last capture is gone, end the process as before.
class FailureCapture {
 public:
  FailureCapture();
  FailureCapture(const FailureCapture&) = delete;
  FailureCapture& operator=(const FailureCapture&) = delete;
  ~FailureCapture();
};

}  // namespace kiv
