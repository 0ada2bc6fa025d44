/*
 * Takes the run's own flags out of the argument list in place, so that what remains can be read as
 * settings. Each flag is removed once and then searched for again, so one that is still there must
 * be a repeat. Without an interval the default in RunFlags stands.
 */
#include "experiment/run_flags.hpp"

#include <cmath>
#include <cstdlib>

#include "core/failure.hpp"
#include "settings/command_line.hpp"
#include "settings/literal.hpp"

namespace {

// A plain decimal ("300", "0.5", ".01"): digits with at most one point, so
// that hexadecimal, exponents, "inf" and "nan" are not taken for seconds.
bool IsDecimal(const std::string& text) {
  bool digit = false;
  bool point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // Refuses the empty text and a lone ".", while "5." passes.
  return digit;
}

}  // namespace

RunFlags TakeRunFlags(std::vector<std::string>& args) {
  RunFlags flags;
  flags.resume = kiv::cl::use_arg(args, "--resume");
  if (kiv::cl::find_arg(args, "--resume") >= 0) {
    throw kiv::UsageError("--resume was given twice, but it is a flag");
  }
  const std::int32_t at = kiv::cl::find_arg(args, "--checkpoint-every");
  if (at < 0) return flags;
  const auto index = static_cast<std::size_t>(at);
  if (index + 1 == args.size()) {
    throw kiv::UsageError("--checkpoint-every needs a value after it, but none was given");
  }
  const std::string value = args[index + 1];
  // Text that is no plain decimal becomes -1, so the range check below refuses it too; isfinite
  // catches a digit string too long for a double, which strtod turns into infinity.
  const double seconds = IsDecimal(value) ? std::strtod(value.c_str(), nullptr) : -1;
  if (!(seconds >= 0) || !std::isfinite(seconds)) {
    throw kiv::UsageError("--checkpoint-every must be a decimal number of seconds of at least 0, but " +
                          kiv::to_literal(value) + " was given");
  }
  // Flag and value go together, or the value would be left among the settings.
  args.erase(args.begin() + at, args.begin() + at + 2);
  if (kiv::cl::find_arg(args, "--checkpoint-every") >= 0) {
    throw kiv::UsageError("--checkpoint-every was given twice, but it takes one value");
  }
  flags.checkpoint_every = seconds;
  return flags;
}
