#include "experiment/program.hpp"

#include <csignal>
#include <iostream>

#include "core/fatal.hpp"
#include "experiment/nk_config.hpp"
#include "experiment/run_experiment.hpp"
#include "experiment/settings_check.hpp"
#include "settings/arg_manager.hpp"
#include "settings/command_line.hpp"

namespace {

void ReportUnknownArgs(const kiv::cl::ArgManager& args) {
  std::cerr << "Unknown args:";
  for (std::size_t i = 1; i < args.Args().size(); ++i) std::cerr << ' ' << args.Args()[i];
  std::cerr << '\n';
  args.PrintHelp(std::cerr);
}

}  // namespace

int RunProgram(int argc, char** argv) {
  // Errors writing standard output are ignored: a reader that stops early
  // (`nk-oee | head`) must not kill the run before its data files are
  // complete, as the default action of SIGPIPE would.
  std::signal(SIGPIPE, SIG_IGN);
  NKConfig config;
  kiv::cl::ArgManager args(kiv::cl::args_to_strings(argc, argv));
  if (!args.ProcessConfigOptions(config, std::cout, "NKConfig.cfg", "NK-macros")) {
    return kiv::exit_status::kSuccess;
  }
  if (args.HasUnknownArgs()) {
    ReportUnknownArgs(args);
    return kiv::exit_status::kUsage;
  }
  CheckSettings(config);
  return RunExperiment(config);
}
