#pragma once
// The signals that ask a run to stop (SIGTERM, SIGINT, SIGUSR1): while a
// StopSignals lives, the first of them is only recorded, so that the run can
// finish its update, write its checkpoint and end by itself.  A second one
// ends the process as the signal does by default: a run that is asked twice
// (Ctrl-C pressed again) stops at once, and resumes from its last checkpoint.

class StopSignals {
 public:
  // Installs the handlers; the dispositions found are restored by the
  // destructor.
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals();

  // The signal that asked to stop, or 0.
  int Caught() const noexcept;
};
