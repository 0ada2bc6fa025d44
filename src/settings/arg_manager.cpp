#include "settings/arg_manager.hpp"

#include <algorithm>
#include <set>

#include "core/failure.hpp"
#include "data/output_file.hpp"
#include "settings/command_line.hpp"
#include "settings/literal.hpp"

namespace kiv::cl {

namespace {

// Two such commands may run at once in one directory, and neither takes a
// lock: each writes under a partial name of its own and renames it, so the
// file is always one whole text.
void WriteRequestedFile(const std::string& path, const std::function<void(std::ostream&)>& write) {
  WriteFileAtomically(path, ProcessPartialName(path), write);
}

}  // namespace

bool ArgManager::ProcessConfigOptions(Config& config, std::ostream& os, const std::string& config_file,
                                      const std::string& macros_file) {
  const Config::EntryMap& entries = config.EntriesByName();
  for (const auto& [name, entry] : entries) {
    AddOption("-" + name, entry->Description() + " (type=" + entry->TypeName() +
                              "; default=" + entry->DefaultText() + ")");
  }
  // Arguments are read from left to right, and a setting option takes the
  // argument right after it as its value, whatever that is: in "-N -K 5"
  // the value of -N is "-K", which is malformed.
  std::vector<std::string> left;
  std::set<std::string> given;
  for (std::size_t i = 0; i < args_.size(); ++i) {
    const std::string& arg = args_[i];
    const auto found = i > 0 && arg.starts_with('-') ? entries.find(arg.substr(1)) : entries.end();
    if (found == entries.end()) {
      left.push_back(arg);
      continue;
    }
    const auto& [name, entry] = *found;
    // Which of two values was meant cannot be known.
    if (!given.insert(name).second) throw UsageError(arg + " was given twice, but it takes one value");
    if (i + 1 == args_.size()) throw UsageError(arg + " needs a value after it, but none was given");
    const std::string& value = args_[++i];
    if (!entry->IsValidText(value)) {
      throw UsageError(arg + " must be " + entry->ValidTextRule() + ", but " + to_literal(value) +
                       " was given");
    }
    config.Set(name, value);
  }
  args_ = std::move(left);

  const bool help = UseFlag("--help", "Print help information.");
  const bool gen = !config_file.empty() && UseFlag("--gen", "Generate configuration file.");
  const bool make_const =
      !macros_file.empty() && UseFlag("--const", "Generate const version of macros file.");
  for (const DeclaredFlag& flag : declared_flags_) {
    const bool given = flag.help.empty() ? use_arg(args_, flag.name) : UseFlag(flag.name, flag.help);
    if (given) given_flags_.insert(flag.name);
  }

  if (help) {
    PrintHelp(os);
    return false;
  }
  if (HasUnknownArgs() || !given_flags_.empty()) return true;
  if (gen) {
    WriteRequestedFile(config_file, [&](std::ostream& out) { config.Write(out); });
    return false;
  }
  if (make_const) {
    WriteRequestedFile(macros_file, [&](std::ostream& out) { config.WriteMacros(out, true); });
    return false;
  }
  return true;
}

void ArgManager::PrintHelp(std::ostream& os) const {
  std::string::size_type width = 0;
  for (const std::string& name : option_names_) width = std::max(width, name.size());
  for (std::size_t i = 0; i < option_names_.size(); ++i) {
    os << option_names_[i] << std::string(width - option_names_[i].size() + 1, ' ') << option_help_[i]
       << '\n';
  }
}

void ArgManager::DeclareFlag(const std::string& name, const std::string& help) {
  declared_flags_.push_back({name, help});
}

void ArgManager::AddOption(const std::string& name, const std::string& help) {
  option_names_.push_back(name);
  option_help_.push_back(help);
}

bool ArgManager::UseFlag(const std::string& name, const std::string& help) {
  AddOption(name, help);
  return use_arg(args_, name);
}

}  // namespace kiv::cl
