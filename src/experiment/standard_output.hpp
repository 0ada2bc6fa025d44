#pragma once
// Standard output whose failure is noticed.  A run writes its configuration
// echo and update numbers there, the only record of its settings besides
// run.json; a full disk, an I/O error or a reader that went away (EPIPE, as
// SIGPIPE is ignored) must end the program with a failed write, not pass
// unseen.

#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

// A stream over another stream's buffer that keeps the system's reason
// (errno) of the first write or flush that failed there, at the moment it
// failed.  Once a write has failed, nothing more is written: the run goes on
// and completes its data files, and reports the failure at its end.
class WatchedOutput {
 public:
  explicit WatchedOutput(std::ostream& os) : buffer_(os.rdbuf()), stream_(&buffer_) {}
  WatchedOutput(const WatchedOutput&) = delete;
  WatchedOutput& operator=(const WatchedOutput&) = delete;

  std::ostream& Stream() { return stream_; }

  // Flushes the stream; then "cannot write standard output: REASON" when any
  // write or flush failed, or nothing.
  std::optional<std::string> FlushAndFindFailure();

  // Flushes the stream, and throws a WriteError with that message when a
  // write failed.
  void FlushOrFail();

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::streambuf* target) : target_(target) {}
    // The errno of the first failure (0 when the system gave none); none
    // while every write succeeded.
    std::optional<int> Failure() const { return failure_; }

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    void NoteFailure();

    std::streambuf* target_;
    std::optional<int> failure_;
  };

  Buffer buffer_;
  std::ostream stream_;
};
