#pragma once
// When the next periodic checkpoint is due: a given number of wall-clock
// seconds after the start or the last checkpoint.  Asked between every two
// updates, so asking costs one read of the monotonic clock.

#include <chrono>

class CheckpointClock {
 public:
  // Every `seconds` (a decimal); 0 is never.
  explicit CheckpointClock(double seconds)
      : interval_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds))),
        last_(std::chrono::steady_clock::now()) {}

  bool Due() const { return interval_.count() > 0 && std::chrono::steady_clock::now() - last_ >= interval_; }
  void Restart() { last_ = std::chrono::steady_clock::now(); }

 private:
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point last_;
};
