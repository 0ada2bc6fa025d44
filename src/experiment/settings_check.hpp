#pragma once
// The working range of a run: settings that would make the run divide by
// zero, overflow a landscape index, run an unknown scheme or run out of
// memory are refused before anything is printed or written.

#include <cstdint>
#include <string>
#include <vector>

#include "experiment/nk_config.hpp"

// Bytes a run needs for its largest structures, saturating at the largest
// 64-bit value instead of overflowing.  Two landscape tables of n x 2^(k+1)
// entries of 12 bytes (a double and the integer draw kept beside it), for
// either kind of change: a replacement landscape is drawn while the old one
// still exists, and an oscillating environment keeps both.  And
// 4 x pop_size x (8 bytes per started 64-bit word of a genome + 128) for the
// genomes of two generations and their taxa.
std::uint64_t EstimateRunBytes(std::uint64_t n, std::uint64_t k, std::uint64_t pop_size);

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
std::vector<std::string> FindSettingProblems(const NKConfig& config,
                                             std::uint64_t available_bytes);

// Throws a Refusal, one line per problem, when FindSettingProblems finds any
// within the memory this process may use.
void CheckSettings(const NKConfig& config);
