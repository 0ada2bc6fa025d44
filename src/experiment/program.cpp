#include "experiment/program.hpp"

#include <csignal>
#include <iostream>

#include "experiment/run_experiment.hpp"
#include "experiment/settings_check.hpp"
#include "settings/arg_manager.hpp"
#include "settings/command_line.hpp"

namespace {

void ReportUnknownArgs(const kiv::cl::ArgManager& args, std::ostream& err) {
  err << "Unknown args:";
  for (std::size_t i = 1; i < args.Args().size(); ++i) err << ' ' << args.Args()[i];
  err << '\n';
  args.PrintHelp(err);
}

}  // namespace

StartDecision DecideStart(const std::vector<std::string>& args, std::ostream& out,
                          std::ostream& err) {
  StartDecision decision;
  // The steps below end the process on bad input, as a run's own errors do;
  // here they end this call instead, with the same line and status.
  const kiv::FailureCapture capture;
  try {
    auto config = std::make_unique<NKConfig>();
    kiv::cl::ArgManager manager(args);
    if (!manager.ProcessConfigOptions(*config, out, "NKConfig.cfg", "NK-macros")) {
      return decision;
    }
    if (manager.HasUnknownArgs()) {
      ReportUnknownArgs(manager, err);
      decision.status = kiv::exit_status::kUsage;
      return decision;
    }
    CheckSettings(*config, err);
    decision.config = std::move(config);
  } catch (const kiv::Failure& failure) {
    out.flush();
    kiv::WriteFailure(err, failure.message);
    decision.status = failure.status;
  }
  return decision;
}

int RunProgram(int argc, char** argv) {
  // Errors writing standard output are ignored: a reader that stops early
  // (`nk-oee | head`) must not kill the run before its data files are
  // complete, as the default action of SIGPIPE would.
  std::signal(SIGPIPE, SIG_IGN);
  const StartDecision start =
      DecideStart(kiv::cl::args_to_strings(argc, argv), std::cout, std::cerr);
  if (!start.config) return start.status;
  return RunExperiment(*start.config);
}
