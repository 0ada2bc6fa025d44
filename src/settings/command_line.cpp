/*
 * Turns the process arguments into a list of strings, and finds or removes entries by comparing
 * whole strings.
 */
#include "settings/command_line.hpp"

#include <algorithm>

namespace kiv::cl {

std::vector<std::string> args_to_strings(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::int32_t find_arg(const std::vector<std::string>& args, const std::string& arg) {
  const auto found = std::find(args.begin(), args.end(), arg);
  return found == args.end() ? -1 : static_cast<std::int32_t>(found - args.begin());
}

bool use_arg(std::vector<std::string>& args, const std::string& arg) {
  const std::int32_t index = find_arg(args, arg);
  if (index < 0) return false;
  // Later arguments move down one place, so an index taken before this call may be stale; a second
  // equal argument stays.
  args.erase(args.begin() + index);
  return true;
}

}  // namespace kiv::cl
