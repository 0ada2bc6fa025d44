#pragma once
// Ending a run that cannot go on: one line on standard error, then the exit
// status that names the kind of failure.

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
[[noreturn]] void Fail(int status, const std::string& message);

}  // namespace kiv
