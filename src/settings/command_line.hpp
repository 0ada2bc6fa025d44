#pragma once
// Helpers for the argument list of the process.

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::cl {

// Every argument, the program name first.
std::vector<std::string> args_to_strings(int argc, char** argv);

// Index of the first argument equal to `arg` byte for byte, or -1.
std::int32_t find_arg(const std::vector<std::string>& args, const std::string& arg);

// Removes the first argument equal to `arg`; false when there is none.
bool use_arg(std::vector<std::string>& args, const std::string& arg);

}  // namespace kiv::cl
