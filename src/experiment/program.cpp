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
#include "core/json_writer.hpp"
#include "core/version.hpp"
#include "experiment/interface_description.hpp"
#include "experiment/run_experiment.hpp"
#include "experiment/run_time_estimate.hpp"
#include "experiment/settings_check.hpp"
#include "experiment/settings_warnings.hpp"
#include "experiment/standard_output.hpp"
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

constexpr const char* kVersionFlag = "--version";
constexpr const char* kCheckFlag = "--check";
constexpr const char* kDescribeFlag = "--describe";

// What the command line asks for once it is understood.
struct Decision {
  // The settings to run with or to check, or none when the command line was
  // fully served (help or version printed, or a file written).
  std::unique_ptr<NKConfig> config;
  bool check = false;  // only check the settings
};

// Nothing is written on the way to a run or a check.  "--version" and
// "--describe", like "--help", are served whatever else the command line
// holds; "--check" and "--describe" are not in the help, whose text is the
// original one with the line of "--version" added.
Decision Decide(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto config = std::make_unique<NKConfig>();
  config->SetWarningStream(err);
  kiv::cl::ArgManager manager(args);
  manager.DeclareFlag(kVersionFlag, "Print version information.");
  manager.DeclareFlag(kCheckFlag, "");
  manager.DeclareFlag(kDescribeFlag, "");
  if (!manager.ProcessConfigOptions(*config, out, "NKConfig.cfg", "NK-macros")) return {};
  if (manager.FlagGiven(kVersionFlag)) {
    out << "nk-oee " << kiv::Version() << '\n';
    return {};
  }
  if (manager.FlagGiven(kDescribeFlag)) {
    out << DescribeInterface(NKConfig());
    return {};
  }
  if (manager.HasUnknownArgs()) throw UnknownArguments(manager);
  CheckSettings(*config);
  return {std::move(config), manager.FlagGiven(kCheckFlag)};
}

// The answer of "--check", one line of JSON: whether a run would start, its
// memory and time by the program's own estimates and what it would write in
// vain, or why not.
void PrintCheckAnswer(std::ostream& out, const NKConfig& config) {
  kiv::JsonWriter json;
  json.BeginObject();
  json.Key("ok").Bool(true);
  json.Key("memory_bytes").Number(EstimateRunBytes(config));
  json.Key("seconds").Number(EstimateRunSeconds(config));
  json.Key("warnings").BeginArray();
  for (const std::string& warning : FindSettingWarnings(config)) json.String(warning);
  json.EndArray();
  json.EndObject();
  out << json.Text() << '\n';
}

void PrintCheckRefusal(std::ostream& out, const std::string& message) {
  kiv::JsonWriter json;
  json.BeginObject();
  json.Key("ok").Bool(false);
  json.Key("message").String(message);
  json.EndObject();
  out << json.Text() << '\n';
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
  // Known before the command line is understood, so that a check whose
  // command line fails still answers in JSON.
  const bool check_asked = kiv::cl::find_arg(args, kCheckFlag) >= 0;
  WatchedOutput watched(out);
  const auto fail = [&](const kiv::Failure& failure) {
    if (check_asked) PrintCheckRefusal(watched.Stream(), failure.what());
    watched.Stream().flush();
    failure.Report(err);
    return failure.Status();
  };
  try {
    std::vector<std::string> settings_args = args;
    const RunFlags flags = TakeRunFlags(settings_args);
    const Decision decision = Decide(settings_args, watched.Stream(), err);
    if (decision.config && decision.check) {
      PrintCheckAnswer(watched.Stream(), *decision.config);
    } else if (decision.config) {
      run(*decision.config, flags, watched.Stream(), err);
    }
    watched.FlushOrFail();
    return kiv::exit_status::kSuccess;
  } catch (const kiv::Failure& failure) {
    return fail(failure);
  } catch (const std::bad_alloc&) {
    // Outside the run, which names what it was doing; a literal, which needs
    // no memory.
    watched.Stream().flush();
    err << "nk-oee: not enough memory to go on" << std::endl;
    return kiv::exit_status::kRefused;
  } catch (const std::exception& error) {
    return fail(kiv::InternalError(error.what()));
  }
}

int RunProgram(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  // A reader that stops early (`nk-oee | head`) must not kill the run before
  // its data files are complete, as the default action of SIGPIPE would: the
  // failed write (EPIPE) is reported at the end of the run.  A file that reaches
  // the file-size limit fails its write (EFBIG) and is reported like any
  // failed write, instead of SIGXFSZ killing the run in the middle of a line.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args = kiv::cl::args_to_strings(argc, argv);
  return RunProgram(args, std::cout, std::cerr,
                    [&args](NKConfig& config, const RunFlags& flags, std::ostream& out, std::ostream& err) {
                      RunOptions options;
                      options.resume = flags.resume;
                      options.checkpoint_every = flags.checkpoint_every;
                      options.stop_on_signals = true;
                      options.notes = &err;
                      RunExperiment(config, out, args, options);
                    });
}
