#include "experiment/stop_signals.hpp"

#include <signal.h>
#include <time.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>

namespace {

constexpr std::array<int, 4> kStopSignals{SIGTERM, SIGINT, SIGHUP, SIGUSR1};

volatile std::sig_atomic_t caught = 0;
// When the first stop signal came, in nanoseconds of the monotonic clock.
std::atomic<std::int64_t> caught_at{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "read and written in a signal handler");

// clock_gettime is async-signal-safe.
std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void RecordStop(int signal) {
  const std::int64_t now = MonotonicNanoseconds();
  if (caught == 0) {
    caught_at.store(now, std::memory_order_relaxed);
    caught = signal;
    return;
  }
  if (now - caught_at.load(std::memory_order_relaxed) <= std::int64_t{kRepeatSeconds} * 1000000000) return;
  // Asked again: the default action, once the handler returns (the signal is
  // blocked while it runs).
  std::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

void HeedStopSignals() {
  caught = 0;
  struct sigaction action {};
  action.sa_handler = RecordStop;
  // One stop signal at a time: a second one waits for the handler of the
  // first to record it.
  sigemptyset(&action.sa_mask);
  for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  // Interrupted writes go on: a stop is acted on between updates only.
  action.sa_flags = SA_RESTART;
  for (const int signal : kStopSignals) {
    struct sigaction previous {};
    sigaction(signal, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
  }
}

int CaughtStopSignal() noexcept { return caught; }
