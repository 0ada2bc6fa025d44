#pragma once
// The signals that ask a run to stop (SIGTERM, SIGINT, SIGHUP, SIGUSR1): once
// heeded, the first of them is only recorded, so that the run can finish its
// update, write its checkpoint and end by itself.  The same request often
// comes twice within moments: `timeout` signals the run and then its process
// group, and a shell that closes signals its whole job; a repeat within
// kRepeatSeconds of the first is that request again.  A later one ends the
// process as the signal does by default: a run that is asked again (Ctrl-C
// pressed once more, after waiting) stops at once, and resumes from its last
// checkpoint.
//
// The handlers stay until the process ends: a stop asked for after the last
// update changes nothing, and the run ends with its files and its record
// complete instead of being killed while it writes them.

// How long after the first stop signal a repeat is the same request.
inline constexpr int kRepeatSeconds = 3;

// Installs the handlers, and forgets a stop recorded before.  A signal the
// process was started with ignored stays ignored, as in every program (a job
// started in the background of a non-interactive shell ignores SIGINT).
void HeedStopSignals();

// The signal that asked to stop, or 0.
int CaughtStopSignal() noexcept;
