#include "experiment/stop_signals.hpp"

#include <signal.h>

#include <array>
#include <csignal>

namespace {

constexpr std::array<int, 3> kStopSignals{SIGTERM, SIGINT, SIGUSR1};

volatile std::sig_atomic_t caught = 0;
std::array<struct sigaction, 3> previous{};

void RecordStop(int signal) {
  if (caught != 0) {
    // Asked again: the default action, at once.
    std::signal(signal, SIG_DFL);
    raise(signal);
    return;
  }
  caught = signal;
}

}  // namespace

StopSignals::StopSignals() {
  caught = 0;
  struct sigaction action {};
  action.sa_handler = RecordStop;
  sigemptyset(&action.sa_mask);
  // Interrupted writes go on: a stop is acted on between updates only.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    sigaction(kStopSignals[i], nullptr, &previous[i]);
    // A signal the run was started with ignored stays ignored, as in every
    // program (a job started in the background of a shell ignores SIGINT).
    if (previous[i].sa_handler != SIG_IGN) sigaction(kStopSignals[i], &action, nullptr);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) sigaction(kStopSignals[i], &previous[i], nullptr);
}

int StopSignals::Caught() const noexcept { return caught; }
