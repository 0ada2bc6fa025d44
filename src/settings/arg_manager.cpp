#include "settings/arg_manager.hpp"

#include <algorithm>

#include "core/failure.hpp"
#include "settings/command_line.hpp"
#include "settings/file_output.hpp"
#include "settings/literal.hpp"

namespace kiv::cl {

bool ArgManager::ProcessConfigOptions(Config& config, std::ostream& os, const std::string& config_file,
                                      const std::string& macros_file) {
  // Options go in the byte order of the setting names, and each takes the
  // argument right after it whatever that is; so "-N -K 5" gives K its 5 and
  // leaves -N without a value.
  for (const auto& [name, entry] : config.EntriesByName()) {
    const std::string option = "-" + name;
    AddOption(option, entry->Description() + " (type=" + entry->TypeName() +
                          "; default=" + entry->DefaultText() + ")");
    const std::int32_t index = find_arg(args_, option);
    if (index < 0) continue;
    const auto position = static_cast<std::size_t>(index);
    if (position + 1 == args_.size()) {
      throw UsageError(option + " needs a value after it, but none was given");
    }
    const std::string value = args_[position + 1];
    if (!entry->IsValidText(value)) {
      throw UsageError(option + " must be " + entry->ValidTextRule() + ", but " + to_literal(value) +
                       " was given");
    }
    args_.erase(args_.begin() + index, args_.begin() + index + 2);
    // Which of two values was meant cannot be known.
    if (find_arg(args_, option) >= 0) throw UsageError(option + " was given twice, but it takes one value");
    config.Set(name, value);
  }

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
    internal::WriteFileOrFail(config_file, [&](std::ostream& out) { config.Write(out); });
    return false;
  }
  if (make_const) {
    internal::WriteFileOrFail(macros_file, [&](std::ostream& out) { config.WriteMacros(out, true); });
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
