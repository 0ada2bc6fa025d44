#pragma once
// The program: its command line, then the experiment when the command line
// asks for a run.  This is the one place where failures are caught and turned
// into the process's exit status; tests and the fuzz target call it too.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "experiment/nk_config.hpp"
#include "experiment/run_flags.hpp"

// Runs a configuration that the command line and the settings check accepted,
// with the run's flags, writing its standard output to `out` and its notes
// to `err`; failures are thrown.
using Runner =
    std::function<void(NKConfig& config, const RunFlags& flags, std::ostream& out, std::ostream& err)>;

// The program on `args` (the program name first): the run's flags
// ("--resume", "--checkpoint-every SECONDS") are taken out, the settings are
// declared and the command line applied; then the help or the version goes to `out`,
// "NKConfig.cfg" or "NK-macros" to the working directory, or the settings
// are checked and given to `run`, or with "--check" only checked, the answer
// one line of JSON on `out`.  Every failure, of the command line or of the
// run, is reported on `err` (one "nk-oee: " line for each problem, or the
// unknown arguments and the help text), after `out` is flushed (and with
// "--check" after its JSON answer), and its exit status is returned: 1
// settings refused or a run that cannot go on, 2 a command line not
// understood, 3 a file that cannot be written, standard output (`out`)
// included, 70 an internal error, 75 a run stopped by a signal after writing
// its checkpoint.  0 otherwise.
int RunProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const Runner& run);

// The process: standard descriptors that are closed are opened on /dev/null
// before any file is opened, broken pipes and exceeded file-size limits
// become failed writes instead of signals that kill, and RunProgram runs on
// the process's arguments and standard streams with the experiment.
int RunProgram(int argc, char** argv);
