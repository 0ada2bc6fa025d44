#pragma once
// Command-line processing: one option "-NAME value" per registered setting,
// the flags "--help", "--gen" and "--const", and the flags the program
// declares beside them.

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "settings/config.hpp"

namespace kiv::cl {

// Recognised arguments are removed from the list as they are used; what is
// left afterwards was not understood.
//
// Arguments are read from left to right; a setting option takes the argument
// right after it as its value, whatever that is ("-SEED -K" gives SEED the
// malformed value "-K", "-SEED -3" gives it -3).
//
// A command line is either understood completely or not acted on: a value
// that is not wholly a number of its setting's type, a setting option with no
// value after it, or one given twice, is a UsageError thrown before anything
// is printed or written, and "--gen"/"--const" write nothing while unknown arguments
// remain (a file written with defaults in place of a misspelt setting would
// look like success).  A file that cannot be created or written is a
// WriteError naming the file and the system's reason.  The files are written
// whole under a partial name and renamed, so that two commands writing one
// file at once leave one whole text, never a mixture.
class ArgManager {
 public:
  explicit ArgManager(std::vector<std::string> args) : args_(std::move(args)) {}

  // Declares a flag that ProcessConfigOptions takes out of the arguments
  // after the setting options, as it does "--gen"; the help lists it after
  // "--const" unless `help` is empty.  The caller acts on it (FlagGiven):
  // when one is given, "--gen" and "--const" are not acted on, "--help" still
  // is.
  void DeclareFlag(const std::string& name, const std::string& help);
  // Whether the declared flag `name` was given; known once ProcessConfigOptions
  // has run.
  bool FlagGiven(const std::string& name) const { return given_flags_.contains(name); }

  // Applies every setting option to `config`, then acts on the flags: "--help"
  // prints the help to `os`; otherwise, when every argument was understood
  // and no declared flag was given, "--gen" writes `config_file` (if that
  // name is not empty) and "--const" writes `macros_file` (if that name is
  // not empty), the first of them only.
  // Returns false when one of them acted and the process is to end; true
  // when the caller goes on (to report unknown arguments, or to run).
  bool ProcessConfigOptions(Config& config, std::ostream& os, const std::string& config_file,
                            const std::string& macros_file);

  // Every registered option, its help text aligned one space after the
  // longest option name.
  void PrintHelp(std::ostream& os) const;

  // Anything besides the program name still in the list.
  bool HasUnknownArgs() const { return args_.size() > 1; }
  const std::vector<std::string>& Args() const { return args_; }

 private:
  void AddOption(const std::string& name, const std::string& help);
  // Registers a flag and removes its first occurrence; true if it was given.
  bool UseFlag(const std::string& name, const std::string& help);

  struct DeclaredFlag {
    std::string name;
    std::string help;
  };

  std::vector<std::string> args_;
  std::vector<DeclaredFlag> declared_flags_;
  std::set<std::string> given_flags_;
  std::vector<std::string> option_names_;
  std::vector<std::string> option_help_;
};

}  // namespace kiv::cl
