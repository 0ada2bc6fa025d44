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

// One message per broken rule, in the order of the settings; empty when the
// run can go ahead.  The rules: K at most 31 (a site's neighbourhood must fit
// a 32-bit index); the run's memory within `available_bytes`; MUT_RATE in
// [0, 1] (a probability); CHANGE_RATE at least 1 and SOVEL_RESOLUTION at
// least 1 (both are divisors); CHANGE_TYPE 0 or 1; SELECTION 0, 1 or 4 (2 and
// 3 are named in its description but have no scheme); TOURNAMENT_SIZE at
// least 1 when a tournament is run; FILTER_LENGTH at least 0;
// SHARING_THRESHOLD and SHARING_ALPHA greater than 0 when fitness is shared
// (SELECTION 1).
std::vector<std::string> FindSettingProblems(const NKConfig& config, std::uint64_t available_bytes);

// Throws a Refusal, one line per problem, when FindSettingProblems finds any
// within the memory this process may use.
void CheckSettings(const NKConfig& config);
