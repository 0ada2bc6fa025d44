#pragma once
// The program's entry sequence, callable from tests and fuzzers as well as
// from main.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "experiment/nk_config.hpp"

// What the command line decided: a run with the settings in `config`, or the
// end of the process with `status`.
struct StartDecision {
  std::unique_ptr<NKConfig> config;  // the settings to run with; empty when the process ends
  int status = kiv::exit_status::kSuccess;  // the exit status when `config` is empty
};

// Declares the settings and applies the command line `args` (the program name
// first), without running anything and without ending the process.  The first
// failing step decides the status: a malformed option value 2; unknown
// arguments 2 (unless "--help" is given); a requested file that cannot be
// written 3; settings refused 1.  Help and a written file end with 0.  Help
// goes to `out`, the "NKConfig.cfg" and "NK-macros" files to the working
// directory, every error line to `err`; nothing is written on the way to a
// run.
StartDecision DecideStart(const std::vector<std::string>& args, std::ostream& out,
                          std::ostream& err);

// DecideStart on the process's command line and standard streams, then the
// experiment when it decides on a run; returns the exit status.  Errors of the
// run itself end the process directly, with their message on standard error.
int RunProgram(int argc, char** argv);
