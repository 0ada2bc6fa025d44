#pragma once
// The failures that end a run, each carrying the exit status it ends the
// process with.  Library code throws them and never ends the process itself;
// the program's entry (RunProgram) alone catches them, writes their report to
// standard error and returns their status.  The statuses are those of
// docs/options.md.
//
// A condition that only a bug in this program can break is checked with
// KIV_ASSERT, in every build: a broken one throws an InternalError naming the
// condition and its place (status 70).  CONTRIBUTING.md says when a check may
// be left out of optimised builds.

#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>

namespace kiv {

namespace exit_status {
inline constexpr int kSuccess = 0;
inline constexpr int kRefused = 1;      // settings refused, or a run that cannot go on
inline constexpr int kUsage = 2;        // malformed or unknown command-line arguments
inline constexpr int kWriteFailed = 3;  // a file that cannot be created or written
inline constexpr int kStopped = 75;     // stopped by a signal after writing a checkpoint (EX_TEMPFAIL)
inline constexpr int kInternal = 70;    // a bug in this program (EX_SOFTWARE of sysexits.h)
}  // namespace exit_status

// A failure that ends the run with Status().  what() is its message: one or
// more lines, without the program's name.
class Failure : public std::runtime_error {
 public:
  int Status() const noexcept { return status_; }
  // What standard error shows: each line of the message after "nk-oee: ".
  virtual void Report(std::ostream& os) const;

 protected:
  Failure(int status, const std::string& message) : std::runtime_error(message), status_(status) {}

 private:
  int status_;
};

// Settings outside the range in which a run works, or a run that cannot go
// on (status 1).
class Refusal : public Failure {
 public:
  explicit Refusal(const std::string& message) : Failure(exit_status::kRefused, message) {}
};

// Memory that ran out although the settings were accepted (status 1);
// `doing` says what the run was doing ("running update 12").
class OutOfMemory : public Failure {
 public:
  explicit OutOfMemory(const std::string& doing)
      : Failure(exit_status::kRefused, "not enough memory to go on while " + doing) {}
};

// A command line that is not understood (status 2).
class UsageError : public Failure {
 public:
  explicit UsageError(const std::string& message) : Failure(exit_status::kUsage, message) {}
};

// A file that cannot be created or written (status 3).
class WriteError : public Failure {
 public:
  explicit WriteError(const std::string& message) : Failure(exit_status::kWriteFailed, message) {}
};

// A run stopped by a signal once its checkpoint is written (status 75): it
// goes on with --resume.
class Stopped : public Failure {
 public:
  Stopped(int signal, const std::string& message)
      : Failure(exit_status::kStopped, message), signal_(signal) {}
  // The signal that stopped the run.
  int Signal() const noexcept { return signal_; }

 private:
  int signal_;
};

// A state that only a bug in this program can reach (status 70).
class InternalError : public Failure {
 public:
  explicit InternalError(const std::string& message)
      : Failure(exit_status::kInternal, "internal error: " + message) {}
};

// The line that names a failure: "nk-oee: <message>" and a line end.
void WriteFailure(std::ostream& os, const std::string& message);

namespace internal {
[[noreturn]] void FailAssertion(const char* condition, const char* file, int line);
// The one exception to "library code never ends the process": a failure in
// a destructor, which cannot be thrown on.  It is reported on standard error
// as RunProgram reports one (an unknown one as an internal error) and the
// process exits with its status.
[[noreturn]] void EndInDestructor(std::exception_ptr failure) noexcept;
}  // namespace internal

}  // namespace kiv

// Checked in every build: a broken condition throws an InternalError, which
// ends the run with status 70 and names the condition and its place.
#define KIV_ASSERT(condition)                           \
  (__builtin_expect(static_cast<bool>(condition), true) \
       ? static_cast<void>(0)                           \
       : ::kiv::internal::FailAssertion(#condition, __FILE__, __LINE__))
