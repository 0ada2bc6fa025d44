#include "experiment/program.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>

#include "core/failure.hpp"
#include "experiment/run_experiment.hpp"
#include "experiment/settings_check.hpp"
#include "settings/arg_manager.hpp"
#include "settings/command_line.hpp"

namespace {

// Arguments that were not recognised: reported with the whole help text.
class UnknownArguments : public kiv::UsageError {
 public:
  explicit UnknownArguments(const kiv::cl::ArgManager& args) : UsageError(Listed(args)), help_(Help(args)) {}

  void Report(std::ostream& os) const override { os << what() << '\n' << help_; }

 private:
  static std::string Listed(const kiv::cl::ArgManager& args) {
    std::string text = "Unknown args:";
    for (std::size_t i = 1; i < args.Args().size(); ++i) text += " " + args.Args()[i];
    return text;
  }
  static std::string Help(const kiv::cl::ArgManager& args) {
    std::ostringstream help;
    args.PrintHelp(help);
    return help.str();
  }

  std::string help_;
};

// The settings to run with, or none when the command line was fully served
// (help printed or a file written).  Nothing is written on the way to a run.
std::unique_ptr<NKConfig> DecideStart(const std::vector<std::string>& args, std::ostream& out,
                                      std::ostream& err) {
  auto config = std::make_unique<NKConfig>();
  config->SetWarningStream(err);
  kiv::cl::ArgManager manager(args);
  if (!manager.ProcessConfigOptions(*config, out, "NKConfig.cfg", "NK-macros")) return nullptr;
  if (manager.HasUnknownArgs()) throw UnknownArguments(manager);
  CheckSettings(*config);
  return config;
}

// A closed standard descriptor would be taken by the next file opened, and
// what is meant for the terminal (an error line) would land in that file.
void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free descriptor, which is this one.
    if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return;
  }
}

}  // namespace

int RunProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const Runner& run) {
  try {
    std::unique_ptr<NKConfig> config = DecideStart(args, out, err);
    if (config) run(*config, out);
    return kiv::exit_status::kSuccess;
  } catch (const kiv::Failure& failure) {
    out.flush();
    failure.Report(err);
    return failure.Status();
  } catch (const std::bad_alloc&) {
    // Outside the run, which names what it was doing; a literal, which needs
    // no memory.
    out.flush();
    err << "nk-oee: not enough memory to go on" << std::endl;
    return kiv::exit_status::kRefused;
  } catch (const std::exception& error) {
    out.flush();
    kiv::InternalError(error.what()).Report(err);
    return kiv::exit_status::kInternal;
  }
}

int RunProgram(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  // Errors writing standard output are ignored: a reader that stops early
  // (`nk-oee | head`) must not kill the run before its data files are
  // complete, as the default action of SIGPIPE would.  A file that reaches
  // the file-size limit fails its write (EFBIG) and is reported like any
  // failed write, instead of SIGXFSZ killing the run in the middle of a line.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  return RunProgram(kiv::cl::args_to_strings(argc, argv), std::cout, std::cerr, RunExperiment);
}
