#pragma once
// The working range of a run: settings that would make the run divide by
// zero, overflow a landscape index, run an unknown scheme, run out of memory
// or compute something without meaning (a probability outside [0, 1],
// sharing that divides by zero or reverses itself) are refused before
// anything is printed or written.

#include <cstdint>
#include <string>
#include <vector>

#include "experiment/nk_config.hpp"

// The memory a run of these settings needs at most in its first updates, in
// bytes, saturating at the largest 64-bit value: the process itself, and what
// its world holds (NKWorld::HeldBytes).
std::uint64_t EstimateRunBytes(const NKConfig& config);

// The memory this process may use: the lowest of physical memory, the
// memory limit of its cgroup (v2 or v1, its own and every parent's) and its
// address-space and data-segment resource limits.
std::uint64_t AvailableMemoryBytes();

// One message per broken rule of kSettingRules (setting_rules.hpp), in its
// order; empty when the run can go ahead.  The memory rule compares the
// run's estimate with `available_bytes`.
std::vector<std::string> FindSettingProblems(const NKConfig& config, std::uint64_t available_bytes);

// Throws a Refusal, one line per problem, when FindSettingProblems finds any
// within the memory this process may use.
void CheckSettings(const NKConfig& config);
